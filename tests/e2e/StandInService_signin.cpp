// Captchas and the account, SMS and QR sign-ins, with the service's side of the password encryption.
#include "StandInService.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace ZvTest {

namespace {

// The pair both sides ship for an empty salt or this one.
const QByteArray FallbackKey = "pendrake_vostrim";
const QString DefaultSalt = QStringLiteral("corliman_fexo");
// Letters and digits that cannot be mistaken for one another in the picture.
const char CaptchaAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// Gives the AES-128 key for a salt, 16 bytes on each path. Other salts are hashed with SHA-256,
// and the key is the first 16 characters of the lowercase hex text, not the first 16 raw digest
// bytes. The client must cut its key in the same way or decryptPassword cannot read what it sends.
QByteArray keyForSalt(const QString &salt)
{
    if (salt.isEmpty() || salt == DefaultSalt)
        return FallbackKey;
    const QByteArray bytes = salt.toUtf8();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), digest);
    return QByteArray(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH).toHex().left(16);
}

HttpReply refused(const QString &message)
{
    return HttpReply::envelope(400, QJsonValue::Null, message);
}

} // namespace

// Returns an empty string for every failure: bad Base64 that leaves nothing, a wrong key length,
// or a cipher text that does not decrypt. signIn therefore has to treat an empty result as a wrong
// password.
QString StandInService::decryptPassword(const QString &hash, const QString &salt)
{
    const QByteArray cipher = QByteArray::fromBase64(hash.toLatin1());
    const QByteArray key = keyForSalt(salt);
    // OpenSSL reads 16 bytes from the key pointer without being told a length, so the size is
    // checked before the call.
    if (cipher.isEmpty() || key.size() != 16)
        return QString();
    // The deleter frees the context on each return below, including the failed ones.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // EVP_DecryptUpdate may need room for one block more than its input, hence the extra 16 bytes.
    QByteArray plain(cipher.size() + 16, '\0');
    int written = 0;
    int last = 0;
    // The calls run in this order and stop at the first failure. Final checks and strips the
    // padding of the last block, so it also fails on input that is not a whole number of 16-byte
    // blocks. It writes behind what Update produced, which is why its pointer is moved by written.
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &last) != 1)
        return QString();
    // Cuts the buffer to the real length. A password of 20 ASCII characters arrives as 32 bytes:
    // Update writes 16 and holds the last block back, Final writes the remaining 4, and 20 bytes
    // stay.
    plain.truncate(written + last);
    return QString::fromUtf8(plain);
}

HttpReply StandInService::captcha()
{
    QString code = m_fixedCaptchaCode;
    // A fixed code of four or more characters is used as it is, a shorter one is filled up to
    // four, and without one all four are random. The 1 taken from sizeof keeps the terminating
    // zero of the array out of the draw.
    for (int i = 0; code.size() < 4 && i < 4; ++i)
        code += QLatin1Char(CaptchaAlphabet[QRandomGenerator::global()->bounded(int(sizeof CaptchaAlphabet - 1))]);
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Each captcha has its own uid, so several can be open at once and a new one does not cancel
    // those before it.
    m_captchas.insert(uid, code);
    m_lastCaptchaCode = code;
    return HttpReply::envelope(
        200,
        QJsonObject{{"captchaUid", uid}, {"captchaImage", QString::fromLatin1(captchaPicture(code).toBase64())}},
        QStringLiteral("获取验证码成功"));
}

// A sign-in spends its captcha, right or wrong; asking for an SMS does not, as the same answer
// goes with the sign-in that follows.
bool StandInService::captchaAnswered(const QJsonObject &body, bool spend)
{
    const QString uid = body.value(QLatin1String("captchaUid")).toString();
    // An unknown or already spent uid yields an empty code. That must be refused explicitly, or a
    // body without a captchaCode would equal it and pass.
    const QString expectedCode = spend ? m_captchas.take(uid) : m_captchas.value(uid);
    return !expectedCode.isEmpty()
           && body.value(QLatin1String("captchaCode")).toString().compare(expectedCode, Qt::CaseInsensitive) == 0;
}

HttpReply StandInService::signIn(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    // The captcha is taken before the name and password are looked at, so a wrong password also
    // costs it and the next try needs a new one.
    if (!captchaAnswered(body, true))
        return refused(QStringLiteral("验证码错误，请重新输入"));
    const QString password = decryptPassword(body.value(QLatin1String("passwordHash")).toString(),
                                             body.value(QLatin1String("passwordSalt")).toString());
    // The local password hides the method of the same name, hence this->. The empty check keeps a
    // failed decryption from matching an account whose fixture has no password.
    if (body.value(QLatin1String("username")).toString() != username() || password.isEmpty() || password != this->password())
        return refused(QStringLiteral("用户名或密码错误"));
    return signedIn();
}

HttpReply StandInService::signedIn() const
{
    // The tokens are those the service already holds, so repeated sign-ins get the same pair.
    // witnessBroker logs in to the broker with the same access token.
    return HttpReply::envelope(200,
                               QJsonObject{{"accessToken", m_accessToken},
                                           {"refreshToken", m_refreshToken},
                                           {"user", userJson(userUid())}},
                               QStringLiteral("登录成功"));
}

QString StandInService::smsCode() const
{
    // A fixture without the entry gives an empty string at each step instead of an error, which is
    // why mobileSignIn refuses an empty code before comparing.
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("smsCode")).toString();
}

QString StandInService::mobile() const
{
    return m_fixture.value(QLatin1String("account")).toObject().value(QLatin1String("mobile")).toString();
}

HttpReply StandInService::sendSmsCode(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    if (!captchaAnswered(body, false))
        return refused(QStringLiteral("验证码错误，请重新输入"));
    const QString number = body.value(QLatin1String("mobile")).toString();
    if (number != mobile())
        return refused(QStringLiteral("i18n.mobile.not.exists"));
    // No phone to send it to: the code goes to the log instead.
    qInfo().noquote() << "zv_standin: SMS code for" << number << "is" << smsCode();
    return HttpReply::envelope(200, QJsonValue::Null, QStringLiteral("验证码已发送"));
}

// Both the SMS sign-in (with the captcha) and the sign-in of a confirmed QR scan.
HttpReply StandInService::mobileSignIn(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    const QString code = body.value(QLatin1String("code")).toString();
    // The mere presence of captchaUid chooses the way: with it the code must be the SMS code,
    // without it the code must be one that scanQuery gave out.
    if (body.contains(QLatin1String("captchaUid"))) {
        if (!captchaAnswered(body, true))
            return refused(QStringLiteral("验证码错误，请重新输入"));
        if (code.isEmpty() || code != smsCode())
            return refused(QStringLiteral("i18n.sms.code.invalid"));
    } else if (!m_scanCodes.remove(code)) {
        // remove() tells whether the code was there and deletes it in the same step, so a scan
        // code works once. The number is checked only afterwards, so a wrong number spends the
        // code too.
        return refused(QStringLiteral("i18n.sms.code.invalid"));
    }
    if (body.value(QLatin1String("mobile")).toString() != mobile())
        return refused(QStringLiteral("i18n.mobile.not.exists"));
    return signedIn();
}

// A QR code is scanned at the second poll after it was handed out and confirmed at the third.
HttpReply StandInService::scanQuery(const HttpRequestRecord &request)
{
    const QString device = request.query.queryItemValue(QStringLiteral("deviceUid"), QUrl::FullyDecoded);
    if (device.isEmpty())
        return refused(QStringLiteral("缺少设备标识"));
    const bool fresh = request.query.queryItemValue(QStringLiteral("forceRefresh")) == QLatin1String("true");
    // A refresh starts the count at 0, and each later poll of a known device adds one. An unknown
    // device is not entered here, so it reads as -1 below and gets EXPIRED until it asks for a
    // refresh.
    if (fresh)
        m_scanPolls.insert(device, 0);
    else if (m_scanPolls.contains(device))
        ++m_scanPolls[device];
    const int polls = m_scanPolls.value(device, -1);
    QJsonObject data{{"content", QStringLiteral("zv-standin-scan:") + device}};
    // The count maps to the states in order: 0 (the refresh itself) and 1 are PENDING, 2 is
    // SCANNED, 3 is CONFIRMED, and from 4 on the code is EXPIRED.
    if (polls < 0 || polls > 3) {
        data.insert("status", "EXPIRED");
    } else if (polls < 2) {
        data.insert("status", "PENDING");
    } else if (polls == 2) {
        data.insert("status", "SCANNED");
    } else {
        // The phone hands over its number and a one-time code for the mobile sign-in.
        const QString code = QUuid::createUuid().toString(QUuid::Id128).left(12);
        // The code is stored before the reply leaves, so mobileSignIn can redeem it at once. The
        // data is then replaced as a whole: content now carries this code in place of the text for
        // the QR picture.
        m_scanCodes.insert(code);
        data = QJsonObject{{"status", "CONFIRMED"}, {"receiver", mobile()}, {"content", code}};
    }
    return HttpReply::envelope(200, data, QStringLiteral("查询成功"));
}

} // namespace ZvTest
