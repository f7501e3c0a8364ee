#pragma once

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

// A fuzzer's temporary folder, in memory when the system has a folder there (/dev/shm): atomic
// saves sync to disk, which on a real disk would cost more than everything else an input does.
class FuzzScratchDir : public QTemporaryDir
{
public:
    FuzzScratchDir()
        : QTemporaryDir(inMemory() ? QStringLiteral("/dev/shm/tuu-fuzz-XXXXXX") : QString())
    {
    }

private:
    static bool inMemory()
    {
        QFileInfo const shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable();
    }
};
