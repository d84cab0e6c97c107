// Runs a fuzz target over files and folders of inputs without libFuzzer, so the committed corpora
// replay as ordinary tests in every build. "-timeout=N" (libFuzzer's spelling) fails the run when
// one input takes longer than N seconds.
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

// Takes the arguments in order, expands a folder to the files at any depth below it, and hands
// each file's bytes to the one target linked in. All inputs run in the same process, so static
// state a target keeps carries over from one input to the next. A target's failed check aborts the
// process, so the exit code of 1 covers the rest: an unreadable file, an input over the limit, or
// a run without inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int inputs = 0;
    qint64 limitMs = 0;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("-timeout="))) {
            // Applies only to the paths after it: "-timeout=5" gives 5000 ms, and text that is no
            // number gives 0, which means no limit.
            limitMs = arg.mid(9).toLongLong() * 1000;
            continue;
        }
        QStringList files;
        const QFileInfo info(QString::fromLocal8Bit(argv[i]));
        if (info.isDir()) {
            QDirIterator it(info.filePath(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                files << it.next();
            }
        } else {
            files << info.filePath();
        }
        // QDirIterator promises no order; sorting keeps a run repeatable.
        files.sort();
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            QElapsedTimer took;
            took.start();
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size()));
            // Measured once the target has returned, so a slow input is reported but an endless
            // one is not interrupted.
            if (limitMs > 0 && took.elapsed() > limitMs) {
                std::fprintf(stderr, "%s took %lld ms, over the limit of %lld ms\n", qPrintable(path),
                             static_cast<long long>(took.elapsed()), static_cast<long long>(limitMs));
                return 1;
            }
            ++inputs;
        }
    }
    std::printf("replayed %d inputs\n", inputs);
    return inputs > 0 ? 0 : 1;
}
