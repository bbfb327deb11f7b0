#pragma once

#include <QString>

// A disk that fills up in the middle of a write, without root and without a small file system:
// the current test row runs again in a child copy of the test program whose files cannot grow
// past a limit (RLIMIT_FSIZE) and which ignores SIGXFSZ. The write that crosses the limit comes
// back short without an error, and the next one fails with EFBIG, as on a full disk. The limit
// binds root too.
namespace ZvTest::FileSizeLimit {

// True inside the limited child: the test row then does its work there.
bool inChild();

// Runs the current test function and data row in the child with files limited to limitBytes.
// Empty when the child passed; otherwise what it printed.
QString runCurrentTestInChild(qint64 limitBytes, int timeoutMs = 60000);

} // namespace ZvTest::FileSizeLimit
