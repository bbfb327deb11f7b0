/*
 * Checks the password encryption helper in three ways: the salts it draws, the key it derives from
 * a salt, and the cipher text, which the openssl command line must read and produce as well. Key
 * derivation depends on two values in the shared Config, so init() sets them again before each
 * test row, and a test may overwrite them freely. Settings go to a sandbox and credentials to an
 * in-memory store, both set up before the first use of Config. Tests of the cipher also capture
 * Qt's messages, to check the warnings and to see that no input appears in them. The
 * interoperability rows fail where openssl cannot be started.
 */
#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "session/AesEncryptor.h"
#include "support/QtMessageCapture.h"
#include "support/SettingsSandbox.h"

#include <QHash>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace Zorvanta;
using ZvTest::QtMessageCapture;

namespace {

// Sixteen bytes, the key size of AES-128. It must also equal the key the helper falls back to when
// the configured one has the wrong length, because
// configuredFallbackKeyAndDefaultSaltAreReadOnUse() compares against it.
const QString FallbackKey = QStringLiteral("pendrake_vostrim");
const QString DefaultSalt = QStringLiteral("corliman_fexo");

// The openssl command line as an independent implementation of the same cipher.
struct OpensslResult
{
    // Stays false when the process cannot start, runs into the time limit, crashes or exits with a
    // code other than 0, so output counts for nothing until this is true.
    bool ran = false;
    QByteArray output;
};

// Sends input through the standard input of openssl and collects its standard output. Encrypting
// gives base64 text, and decrypting expects it.
OpensslResult openssl(bool decrypt, const QString &key, const QByteArray &input)
{
    // With -K the key is given directly as 32 hex digits for 16 bytes, so openssl derives nothing
    // of its own. -A keeps the base64 on one line.
    QStringList args{QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"), QStringLiteral("-nosalt"),
                     QStringLiteral("-K"), QString::fromLatin1(key.toUtf8().toHex()),
                     QStringLiteral("-base64"), QStringLiteral("-A")};
    if (decrypt)
        args << QStringLiteral("-d");
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    OpensslResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // openssl reads to the end of its input. Without closing the channel it would go on waiting,
    // and the call would end in the time limit below.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.ran = process.exitCode() == 0;
    result.output = process.readAllStandardOutput();
    return result;
}

} // namespace

class AesEncryptorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void saltHasTheLengthAndAlphabet_data();
    void saltHasTheLengthAndAlphabet();
    void saltCharactersAreUniform();
    void keyComesFromTheSalt_data();
    void keyComesFromTheSalt();
    void configuredFallbackKeyAndDefaultSaltAreReadOnUse();
    void opensslAndWeReadEachOther_data();
    void opensslAndWeReadEachOther();
    void refusalsGiveEmptyResultAndTheirWarning_data();
    void refusalsGiveEmptyResultAndTheirWarning();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void AesEncryptorTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
}

void AesEncryptorTest::cleanupTestCase()
{
    m_sandbox.reset();
}

void AesEncryptorTest::init()
{
    // Config is shared by the whole process, and one test leaves a key that is too short and
    // another default salt behind. QtTest calls init() before each data row too.
    Config::instance()->setFallbackKey(FallbackKey);
    Config::instance()->setDefaultSalt(DefaultSalt);
}

// Zero and negative lengths must give an empty salt instead of failing.
void AesEncryptorTest::saltHasTheLengthAndAlphabet_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("sign-in salt") << 16 << 16;
    QTest::newRow("long") << 500 << 500;
}

void AesEncryptorTest::saltHasTheLengthAndAlphabet()
{
    QFETCH(int, length);
    QFETCH(int, expected);
    // The star lets the empty salts of the first two rows match; the length is compared
    // separately.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9]*$"));
    const QString salt = AesEncryptor::generateSalt(length);
    QCOMPARE(salt.size(), expected);
    QVERIFY(alphabet.match(salt).hasMatch());
    // Two draws of 16 characters from 62 practically never agree. A one-character salt would
    // repeat once in 62 runs, so short rows skip this check.
    if (length >= 16)
        QVERIFY(AesEncryptor::generateSalt(length) != salt);
}

// A plain modulo over 64 values would give the first two characters twice the share of the others.
void AesEncryptorTest::saltCharactersAreUniform()
{
    // 62 * 2000 = 124000 draws, so each character is expected 2000 times and may lie between 1400
    // and 2600. With a modulo over 64 values the two favoured characters would come to about 3875
    // and fail.
    const int perCharacter = 2000;
    const QString salt = AesEncryptor::generateSalt(62 * perCharacter);
    QHash<QChar, int> counts;
    for (const QChar c : salt)
        ++counts[c];
    // Fails both when a character is missing and when one outside the alphabet turns up.
    QCOMPARE(counts.size(), 62);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // About seven standard deviations either way.
        QVERIFY2(it.value() > perCharacter * 0.7 && it.value() < perCharacter * 1.3,
                 qPrintable(QStringLiteral("%1 drawn %2 times").arg(it.key()).arg(it.value())));
    }
}

// An empty salt and the exact default salt select the configured fallback key. Other salts are
// hashed with SHA-256 over their UTF-8, and the first 16 hex digits, taken as text, are the key.
// The upper-case and trailing-space rows show that the default salt is matched without case
// folding or trimming.
void AesEncryptorTest::keyComesFromTheSalt_data()
{
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty salt") << "" << FallbackKey;
    QTest::newRow("default salt") << DefaultSalt << FallbackKey;
    // The FIPS 180-4 digest of "abc" begins with these 16 hex digits.
    QTest::newRow("abc") << "abc" << "ba7816bf8f01cfea";
    QTest::newRow("default salt in upper case")
        << "CORLIMAN_FEXO"
        << QString::fromLatin1(QCryptographicHash::hash("CORLIMAN_FEXO", QCryptographicHash::Sha256).toHex().left(16));
    QTest::newRow("default salt with a space")
        << "corliman_fexo " << QString::fromLatin1(QCryptographicHash::hash("corliman_fexo ", QCryptographicHash::Sha256).toHex().left(16));
    QTest::newRow("non-ascii salt hashes its utf-8")
        << QStringLiteral("盐")
        << QString::fromLatin1(QCryptographicHash::hash(QStringLiteral("盐").toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

void AesEncryptorTest::keyComesFromTheSalt()
{
    QFETCH(QString, salt);
    QFETCH(QString, key);
    QCOMPARE(AesEncryptor::generateKeyFromSalt(salt), key);
    // Counted in UTF-8 bytes, since that is the form in which the key goes to the cipher.
    QCOMPARE(AesEncryptor::generateKeyFromSalt(salt).toUtf8().size(), 16);
}

void AesEncryptorTest::configuredFallbackKeyAndDefaultSaltAreReadOnUse()
{
    Config *config = Config::instance();
    config->setFallbackKey(QStringLiteral("0123456789abcdef"));
    config->setDefaultSalt(QStringLiteral("Other-Salt-13"));
    QCOMPARE(AesEncryptor::generateKeyFromSalt(QString()), QStringLiteral("0123456789abcdef"));
    QCOMPARE(AesEncryptor::generateKeyFromSalt(QStringLiteral("Other-Salt-13")), QStringLiteral("0123456789abcdef"));
    // Once another default salt is configured, the former one is hashed like any other salt.
    QVERIFY(AesEncryptor::generateKeyFromSalt(DefaultSalt) != QStringLiteral("0123456789abcdef"));

    // A stored key of the wrong length never reaches the cipher: the shipped one does.
    config->setFallbackKey(QStringLiteral("too-short"));
    // Starts after the bad key was set, so it records what reading the key reports. The rejected
    // key itself must not be quoted in a warning.
    QtMessageCapture capture;
    QCOMPARE(AesEncryptor::generateKeyFromSalt(QString()), FallbackKey);
    for (const QString &line : capture.texts(QtWarningMsg))
        QVERIFY(!line.contains(QStringLiteral("too-short")));
}

void AesEncryptorTest::opensslAndWeReadEachOther_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("salt");

    // The lengths sit around the 16-byte block: 15 bytes leave room for one byte of padding, 16
    // bytes need a further block, and the non-ascii password has 21 bytes in UTF-8, more than its
    // number of characters.
    const QList<QPair<const char *, QString>> passwords = {
        {"one char", QStringLiteral("a")},
        {"15 bytes", QStringLiteral("fifteen-bytes!!")},
        {"16 bytes", QStringLiteral("sixteen-bytes!!!")},
        {"non-ascii", QStringLiteral("密码 Pässwörd ✓")},
    };
    // The random salt is drawn once here and shared by its four password rows.
    const QList<QPair<const char *, QString>> salts = {
        {"empty salt", QString()},
        {"default salt", DefaultSalt},
        {"default salt other case", QStringLiteral("Corliman_Fexo")},
        {"random salt", AesEncryptor::generateSalt(16)},
    };
    for (const auto &p : passwords) {
        for (const auto &s : salts)
            QTest::addRow("%s, %s", p.first, s.first) << p.second << s.second;
    }
}

void AesEncryptorTest::opensslAndWeReadEachOther()
{
    QFETCH(QString, password);
    QFETCH(QString, salt);

    QtMessageCapture capture;
    const QString key = AesEncryptor::generateKeyFromSalt(salt);
    const QByteArray plain = password.toUtf8();

    // The sign-in refuses an empty salt, so that row goes through the cipher itself.
    const QString ours = salt.isEmpty()
        ? QString::fromLatin1(AesEncryptor::aesEncrypt(plain, key.toUtf8()).toBase64())
        : AesEncryptor::encryptPassword(password, salt);
    // Padding adds 1 to 16 bytes, so 15 bytes become 16, while 16 and 21 bytes both become 32.
    const int cipherBytes = (plain.size() / 16 + 1) * 16;
    QCOMPARE(QByteArray::fromBase64(ours.toLatin1()).size(), cipherBytes);

    // ECB uses no initialisation vector, so equal key and text give equal output and the two
    // results can be compared directly.
    const OpensslResult theirs = openssl(false, key, plain);
    QVERIFY2(theirs.ran, "openssl enc failed");
    QCOMPARE(ours, QString::fromLatin1(theirs.output.trimmed()));

    const OpensslResult back = openssl(true, key, ours.toLatin1() + '\n');
    QVERIFY2(back.ran, "openssl enc -d failed");
    QCOMPARE(back.output, plain);

    if (salt.isEmpty()) {
        QCOMPARE(AesEncryptor::aesDecrypt(QByteArray::fromBase64(theirs.output), key.toUtf8()), plain);
        // The cipher works with the fallback key in this row, yet validateCrypto() reports false
        // for an empty salt.
        QCOMPARE(AesEncryptor::validateCrypto(password, salt), false);
    } else {
        QCOMPARE(AesEncryptor::decryptPassword(QString::fromLatin1(theirs.output), salt), password);
        QCOMPARE(AesEncryptor::validateCrypto(password, salt), true);
    }

    for (const QtMessageCapture::Entry &entry : capture.entries()) {
        // In the row with the password "a" this means that no captured message may contain that
        // letter, so a newly added log line can fail here.
        QVERIFY(!entry.text.contains(password));
        QVERIFY(!entry.text.contains(key));
        if (!salt.isEmpty())
            QVERIFY(!entry.text.contains(salt));
    }
}

void AesEncryptorTest::refusalsGiveEmptyResultAndTheirWarning_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("warning");

    // These values are stored as plain numbers and must keep matching the cases 0 to 3 in the
    // test's switch, which cannot see this enum.
    enum { Encrypt, Decrypt, EncryptShortKey, DecryptShortKey };
    const QString sealed = AesEncryptor::encryptPassword(QStringLiteral("secret-pw"), QStringLiteral("salt-one"));
    QTest::newRow("encrypt empty password") << int(Encrypt) << "" << "salt" << "密码不能为空";
    QTest::newRow("encrypt empty salt") << int(Encrypt) << "secret-pw" << "" << "盐值不能为空";
    QTest::newRow("decrypt empty text") << int(Decrypt) << "" << "salt" << "加密密码不能为空";
    QTest::newRow("decrypt empty salt") << int(Decrypt) << sealed << "" << "盐值不能为空";
    QTest::newRow("decrypt with another salt") << int(Decrypt) << sealed << "salt-two" << "解密失败，可能是密钥错误";
    // Ten base64 characters decode to 7 bytes, less than one block, so the failure comes at the
    // final step.
    QTest::newRow("decrypt a cut text") << int(Decrypt) << sealed.left(10) << "salt-one" << "Failed to finalize decryption";
    QTest::newRow("decrypt what is not base64") << int(Decrypt) << "!!!" << "salt-one" << "解密失败，可能是密钥错误";
    // The salt column is not used by the two short-key rows, which call the cipher with a key of
    // their own.
    QTest::newRow("encrypt with a 15-byte key") << int(EncryptShortKey) << "secret-pw" << "" << "Failed to initialize encryption";
    QTest::newRow("decrypt with a 15-byte key") << int(DecryptShortKey) << sealed << "" << "Failed to initialize decryption";
}

void AesEncryptorTest::refusalsGiveEmptyResultAndTheirWarning()
{
    QFETCH(int, operation);
    QFETCH(QString, text);
    QFETCH(QString, salt);
    QFETCH(QString, warning);

    QtMessageCapture capture;
    const QByteArray shortKey("fifteen-byte-ke");
    switch (operation) {
    case 0: QCOMPARE(AesEncryptor::encryptPassword(text, salt), QString()); break;
    case 1: QCOMPARE(AesEncryptor::decryptPassword(text, salt), QString()); break;
    case 2: QCOMPARE(AesEncryptor::aesEncrypt(text.toUtf8(), shortKey), QByteArray()); break;
    case 3: QCOMPARE(AesEncryptor::aesDecrypt(QByteArray::fromBase64(text.toLatin1()), shortKey), QByteArray()); break;
    }
    QVERIFY2(capture.contains(QtWarningMsg, warning), qPrintable(capture.texts(QtWarningMsg).join(" / ")));
    // The empty text is exempt because every string contains it.
    for (const QString &line : capture.texts(QtWarningMsg) + capture.texts(QtDebugMsg))
        QVERIFY(text.isEmpty() || !line.contains(text));
}

QTEST_GUILESS_MAIN(AesEncryptorTest)
#include "tst_aes_encryptor.moc"
