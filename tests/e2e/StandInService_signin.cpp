// Captchas and the account sign-in, with the service's side of the password encryption.
#include "StandInService.h"

#include <QRandomGenerator>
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

QString StandInService::decryptPassword(const QString &hash, const QString &salt)
{
    const QByteArray cipher = QByteArray::fromBase64(hash.toLatin1());
    const QByteArray key = keyForSalt(salt);
    if (cipher.isEmpty() || key.size() != 16)
        return QString();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size() + 16, '\0');
    int written = 0;
    int last = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                              reinterpret_cast<const unsigned char *>(key.constData()), nullptr) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             reinterpret_cast<const unsigned char *>(cipher.constData()), int(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &last) != 1)
        return QString();
    plain.truncate(written + last);
    return QString::fromUtf8(plain);
}

HttpReply StandInService::captcha()
{
    QString code = m_fixedCaptchaCode;
    for (int i = 0; code.size() < 4 && i < 4; ++i)
        code += QLatin1Char(CaptchaAlphabet[QRandomGenerator::global()->bounded(int(sizeof CaptchaAlphabet - 1))]);
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_captchas.insert(uid, code);
    m_lastCaptchaCode = code;
    return HttpReply::envelope(
        200,
        QJsonObject{{"captchaUid", uid}, {"captchaImage", QString::fromLatin1(captchaPicture(code).toBase64())}},
        QStringLiteral("获取验证码成功"));
}

HttpReply StandInService::signIn(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    // A captcha answers one attempt, right or wrong.
    const QString expectedCode = m_captchas.take(body.value(QLatin1String("captchaUid")).toString());
    if (expectedCode.isEmpty()
        || body.value(QLatin1String("captchaCode")).toString().compare(expectedCode, Qt::CaseInsensitive) != 0)
        return refused(QStringLiteral("验证码错误，请重新输入"));
    const QString password = decryptPassword(body.value(QLatin1String("passwordHash")).toString(),
                                             body.value(QLatin1String("passwordSalt")).toString());
    if (body.value(QLatin1String("username")).toString() != username() || password.isEmpty() || password != this->password())
        return refused(QStringLiteral("用户名或密码错误"));
    return HttpReply::envelope(200,
                               QJsonObject{{"accessToken", m_accessToken},
                                           {"refreshToken", m_refreshToken},
                                           {"user", userJson(userUid())}},
                               QStringLiteral("登录成功"));
}

} // namespace ZvTest
