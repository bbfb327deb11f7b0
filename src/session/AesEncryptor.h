#pragma once

#include <QByteArray>
#include <QString>

namespace Zorvanta {

// Turns a password into the hash the account sign-in sends: AES-128-ECB with PKCS#7 padding
// over the UTF-8 bytes, as Base64. The key comes from a salt sent beside the hash, so the
// service derives the same key. Every failure gives an empty result and a warning; no
// password, salt or key is ever logged.
class AesEncryptor
{
public:
    static QString generateSalt(int length);
    // The fallback key (Config) for an empty salt or the default salt (case-sensitive),
    // otherwise the first 16 characters of the salt's lower-case hex SHA-256.
    static QString generateKeyFromSalt(const QString &salt);
    static QString encryptPassword(const QString &password, const QString &salt);
    static QString decryptPassword(const QString &encrypted, const QString &salt);
    // Need a key of 16 bytes or more; a shorter one fails without being read past its end.
    static QByteArray aesEncrypt(const QByteArray &data, const QByteArray &key);
    static QByteArray aesDecrypt(const QByteArray &data, const QByteArray &key);
    static bool validateCrypto(const QString &password, const QString &salt);

    AesEncryptor() = delete;
};

} // namespace Zorvanta
