/*
 * Derives a 16-character key from a salt and runs passwords through OpenSSL's AES with it.
 * encryptPassword goes from UTF-8 to cipher bytes to Base64, and decryptPassword takes the same
 * path back. Both end in runCipher, where the directions differ only in a flag and the warning
 * texts. Failures travel upwards as empty values, so callers test the result for emptiness.
 */
#include "session/AesEncryptor.h"

#include "core/Config.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator64>

#include <openssl/evp.h>

#include <exception>
#include <memory>

namespace Zorvanta {

namespace {

const char SaltAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int AlphabetSize = 62;
// The AES-128 key size, which is also the AES block size, so runCipher uses it as the room for
// padding too.
constexpr int KeyBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

struct CipherSteps
{
    bool encrypt;
    const char *initFailed;
    const char *updateFailed;
    const char *finalFailed;
};

// One pass of AES-128-ECB with PKCS#7 padding; the context goes with every return.
QByteArray runCipher(const QByteArray &data, const QByteArray &key, const CipherSteps &steps)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        qWarning() << "Failed to create cipher context";
        return QByteArray();
    }
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    // The size test must come first, since OpenSSL reads 16 bytes from the bare pointer. Bytes
    // past the sixteenth have no effect.
    if (key.size() < KeyBytes
        || EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr,
                             steps.encrypt ? 1 : 0) != 1) {
        qWarning() << steps.initFailed;
        return QByteArray();
    }
    // Padding adds 1 to 16 bytes, so 16 bytes of data encrypt to 32, which just fits.
    QByteArray out(data.size() + KeyBytes, Qt::Uninitialized);
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
        != 1) {
        qWarning() << steps.updateFailed;
        return QByteArray();
    }
    int tail = 0;
    // When decrypting, this step checks the padding. A wrong key usually fails here, but by chance
    // it can pass and yield garbage.
    if (EVP_CipherFinal_ex(context.get(), outBytes + written, &tail) != 1) {
        qWarning() << steps.finalFailed;
        return QByteArray();
    }
    // For 8 bytes encrypted, the buffer has 24, the update writes 0 and the final step 16, so 16
    // remain.
    out.truncate(written + tail);
    return out;
}

} // namespace

// A length of zero or less gives an empty salt, which encryptPassword and decryptPassword refuse.
QString AesEncryptor::generateSalt(int length)
{
    QString salt;
    if (length <= 0)
        return salt;
    salt.reserve(length);
    QRandomGenerator64 *random = QRandomGenerator64::global();
    while (salt.size() < length) {
        // Low six bits; the two values past the alphabet are drawn again so none is favoured.
        const int index = int(random->generate() & 0x3F);
        if (index < AlphabetSize)
            salt.append(QLatin1Char(SaltAlphabet[index]));
    }
    return salt;
}

QString AesEncryptor::generateKeyFromSalt(const QString &salt)
{
    const Config *config = Config::instance();
    if (salt.isEmpty() || salt == config->getDefaultSalt())
        return config->getFallbackKey();
    // The hex characters themselves serve as the key bytes: 16 of the digest's 64 characters make
    // 16 bytes, and they are not decoded from hex.
    const QByteArray digest = QCryptographicHash::hash(salt.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(KeyBytes));
}

QString AesEncryptor::encryptPassword(const QString &password, const QString &salt)
{
    if (password.isEmpty()) {
        qWarning() << "密码不能为空";
        return QString();
    }
    if (salt.isEmpty()) {
        qWarning() << "盐值不能为空";
        return QString();
    }
    try {
        const QString key = generateKeyFromSalt(salt);
        // A failed cipher pass gives no bytes, and their Base64 is empty too, so the failure
        // reaches the caller as an empty string.
        const QString result = QString::fromLatin1(aesEncrypt(password.toUtf8(), key.toUtf8()).toBase64());
        qDebug() << "加密结果长度:" << result.size();
        return result;
    } catch (const std::exception &e) {
        qWarning() << "密码加密失败:" << e.what();
        return QString();
    }
}

QString AesEncryptor::decryptPassword(const QString &encrypted, const QString &salt)
{
    if (encrypted.isEmpty()) {
        qWarning() << "加密密码不能为空";
        return QString();
    }
    if (salt.isEmpty()) {
        qWarning() << "盐值不能为空";
        return QString();
    }
    try {
        const QString key = generateKeyFromSalt(salt);
        // Characters outside the Base64 alphabet are skipped, not reported, so damaged input shows
        // up only in the decryption below.
        const QByteArray bytes = QByteArray::fromBase64(encrypted.toLatin1());
        const QString text = QString::fromUtf8(aesDecrypt(bytes, key.toUtf8()));
        // Empty text can stand for failure because encryptPassword never accepts an empty
        // password.
        if (text.isEmpty()) {
            qWarning() << "解密失败，可能是密钥错误";
            return QString();
        }
        qDebug() << "解密成功，密码长度:" << text.size();
        return text;
    } catch (const std::exception &e) {
        qWarning() << "密码解密失败:" << e.what();
        return QString();
    }
}

// Empty data still encrypts to one full block of padding, so an empty result here means failure.
QByteArray AesEncryptor::aesEncrypt(const QByteArray &data, const QByteArray &key)
{
    return runCipher(data, key, {true, "Failed to initialize encryption", "Failed to encrypt",
                                 "Failed to finalize encryption"});
}

// The data must be a non-empty multiple of 16 bytes, otherwise the final step fails.
QByteArray AesEncryptor::aesDecrypt(const QByteArray &data, const QByteArray &key)
{
    return runCipher(data, key, {false, "Failed to initialize decryption", "Failed to decrypt",
                                 "Failed to finalize decryption"});
}

// Succeeds only if the password survives the round trip, UTF-8 conversion included: an unpaired
// surrogate comes back changed and gives false.
bool AesEncryptor::validateCrypto(const QString &password, const QString &salt)
{
    const QString encrypted = encryptPassword(password, salt);
    if (encrypted.isEmpty())
        return false;
    return decryptPassword(encrypted, salt) == password;
}

} // namespace Zorvanta
