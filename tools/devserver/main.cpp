// vornix-devserver: the local development service on 127.0.0.1.
//   vornix-devserver [--port N] [--seed FILE] [--turn-secret TEXT] [--quiet-mail]
// The relay secret comes from --turn-secret, else VORNIX_DEVSERVER_TURN_SECRET, else the seed file.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "tools/devserver/lib/DevServer.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

using vornix::devserver::DevServer;

namespace {

// Runs the development server as a console process: it reads the options, registers the signaling
// endpoint, loads the seed data, settles the relay secret, binds the port and enters the event
// loop. Seed values go into the store first so that the option or environment can override them. A
// seed failure exits with 2, a bad or unavailable port with 1.
QString defaultSeedPath()
{
    // Next to the sources when run from the build tree, else beside the binary.
    const QString source = QStringLiteral(VORNIX_DEVSERVER_SOURCE_DIR "/seed.json");
    if (QFileInfo::exists(source)) {
        return source;
    }
    // Needs a live QCoreApplication, so main builds the app before it asks for this default.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/seed.json");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vornix-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vornix development service (loopback only)"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("8787"));
    QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed data (JSON)."), QStringLiteral("file"),
                                  defaultSeedPath());
    QCommandLineOption secretOption(QStringLiteral("turn-secret"), QStringLiteral("Shared secret of the relay server."),
                                    QStringLiteral("secret"));
    QCommandLineOption quietOption(QStringLiteral("quiet-mail"), QStringLiteral("Do not print sign-in mails."));
    parser.addOptions({portOption, seedOption, secretOption, quietOption});
    // Prints and exits by itself on --help or an unknown option, so the code below sees only
    // parsed arguments.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    DevServer server;
    vornix::devserver::registerSignalingEndpoint(server);
    QString error;
    if (!server.store().loadSeedFile(parser.value(seedOption), &error)) {
        err << "vornix-devserver: " << error << Qt::endl;
        return 2;
    }
    // Tests presence, not content: an empty --turn-secret still counts and skips the environment,
    // whereas an empty environment variable leaves the seed's secret in place.
    if (parser.isSet(secretOption)) {
        server.store().turn().secret = parser.value(secretOption).toUtf8();
    } else if (const QByteArray env = qgetenv("VORNIX_DEVSERVER_TURN_SECRET"); !env.isEmpty()) {
        server.store().turn().secret = env;
    }
    server.setEchoMail(!parser.isSet(quietOption));

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range check must come before the cast: 65536 would wrap to 0, which asks for any free
    // port. Text such as "abc" or "-1" clears ok. A return of 0 from listenLoopback means failure.
    if (!ok || port > 65535 || server.listenLoopback(static_cast<quint16>(port)) == 0) {
        err << "vornix-devserver: cannot listen on 127.0.0.1:" << parser.value(portOption) << Qt::endl;
        return 1;
    }
    // Prints the server's own URL because with --port 0 the option does not tell the real port.
    // Qt::endl flushes, so the line shows before exec() blocks.
    out << "vornix-devserver listening on " << server.baseURL() << Qt::endl;
    for (const auto& [id, account] : server.store().accounts()) {
        out << "  account " << id << ": " << account.email << Qt::endl;
    }
    out << "  sign-in mails (links and codes) are printed here and listed at " << server.baseURL() << "/dev/mailbox"
        << Qt::endl;
    return QCoreApplication::exec();
}
