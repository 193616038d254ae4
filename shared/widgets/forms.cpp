#include "shared/widgets/forms.h"

#include "shared/core/program_options.h"
#include "shared/core/spanish_texts.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <QEvent>
#include <QWindow>

namespace {

QPoint centredCorner(QSize size)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().center() - QRect(QPoint(), size).center()
                  : QPoint();
}

// Moves the window once it is first exposed: a window manager has framed it
// by then (it reparents a window before mapping it), and the frame is
// centred. Without one the frame is the client area, already centred.
class FrameCentring : public QObject
{
public:
    explicit FrameCentring(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show) {
            // The native window exists from here on.
            m_window->removeEventFilter(this);
            if (QWindow *handle = m_window->windowHandle())
                handle->installEventFilter(this);
        } else if (watched != m_window && event->type() == QEvent::Expose
                   && static_cast<QWindow *>(watched)->isExposed()) {
            const QRect frame = m_window->frameGeometry();
            if (frame != m_window->geometry())
                m_window->move(centredCorner(frame.size())); // the frame's corner, once shown
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

void centreOnScreen(QWidget *window)
{
    if (!QGuiApplication::primaryScreen())
        return;
    placeClientArea(window, centredCorner(window->size()));
    new FrameCentring(window);
}

namespace {

// Qt's own options for a program with windows (QGuiApplication's,
// QApplication's and the X11 platform's): only a QApplication takes them
// off the command line, so with one of them the options are read after it.
// A name the program has as well (the station's --name) is the program's.
bool namesWindowOptions(int argc, char **argv, const CommandLineTable &table)
{
    QStringList ownNames;
    for (const OptionRow &row : table.rows())
        ownNames << row.option.names();
    static constexpr std::array<const char *, 23> WindowOptions{"platform",
                                                                "platformpluginpath",
                                                                "platformtheme",
                                                                "plugin",
                                                                "qwindowgeometry",
                                                                "qwindowicon",
                                                                "qwindowtitle",
                                                                "reverse",
                                                                "session",
                                                                "display",
                                                                "geometry",
                                                                "title",
                                                                "name",
                                                                "visual",
                                                                "ncols",
                                                                "cmap",
                                                                "nograb",
                                                                "dograb",
                                                                "sync",
                                                                "style",
                                                                "stylesheet",
                                                                "widgetcount",
                                                                "qmljsdebugger"};
    for (int i = 1; i < argc; ++i) {
        QByteArrayView word(argv[i]);
        if (word == "--")
            break;
        if (!word.startsWith('-'))
            continue;
        word = word.sliced(word.startsWith("--") ? 2 : 1);
        if (const qsizetype equals = word.indexOf('='); equals >= 0)
            word.truncate(equals);
        if (ownNames.contains(QString::fromLatin1(word)))
            continue;
        for (const char *option : WindowOptions)
            if (word == option)
                return true;
    }
    return false;
}

// While the window's application is made: Qt's platform lines held back,
// and a platform that cannot start (a display named but not answering)
// said in one line instead of Qt's abort.
struct DisplayWatch
{
    static inline QtMessageHandler previous = nullptr;
    static inline QString program;
    static inline QString withoutDisplay;
    static inline QList<std::tuple<QtMsgType, QByteArray, QString>> held;

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtFatalMsg) {
            const QString display = qEnvironmentVariableIsEmpty("DISPLAY")
                ? QStringLiteral("WAYLAND_DISPLAY=") + qEnvironmentVariable("WAYLAND_DISPLAY")
                : QStringLiteral("DISPLAY=") + qEnvironmentVariable("DISPLAY");
            QString said
                = QCoreApplication::translate("forms",
                                              "%1: la pantalla no responde y no se puede abrir la "
                                              "ventana (%2)")
                      .arg(program, display);
            if (!withoutDisplay.isEmpty())
                said += QStringLiteral("; ") + withoutDisplay;
            std::fprintf(stderr, "%s\n", said.toLocal8Bit().constData());
            std::_Exit(1);
        }
        if (context.category && QByteArrayView(context.category).startsWith("qt.qpa")) {
            held.append({type, QByteArray(context.category), message});
            return;
        }
        if (previous)
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
    }

    // Back to the usual handler, with the lines held said after all.
    static void end()
    {
        qInstallMessageHandler(previous);
        for (const auto &[type, category, message] : std::as_const(held)) {
            const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
            qt_message_output(type, context, message);
        }
        held.clear();
    }
};

} // namespace

std::unique_ptr<QCoreApplication>
makeApplication(int &argc, char **argv, const CommandLineTable &table,
                const std::function<void(QCoreApplication &)> &readOptions,
                const QString &withoutDisplay)
{
    if (table.opensNoWindow(argc, argv) || asksOnlyForText(argc, argv)) {
        auto app = std::make_unique<QCoreApplication>(argc, argv);
        readOptions(*app);
        return app;
    }
    // A mistyped option is said as such, not as a missing display.
    const bool afterWindow = namesWindowOptions(argc, argv, table);
    if (!afterWindow) {
        QCoreApplication first(argc, argv);
        readOptions(first);
    }
    const QString program = QFileInfo(QFile::decodeName(argv[0])).fileName();
#ifdef Q_OS_LINUX
    // No X server, no Wayland and no other platform named: Qt's xcb platform
    // would abort with a core dump.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        QString message = QCoreApplication::translate("forms",
                                                      "%1: no hay pantalla donde abrir la ventana "
                                                      "(DISPLAY y WAYLAND_DISPLAY están vacías)")
                              .arg(program);
        if (!withoutDisplay.isEmpty())
            message += QStringLiteral("; ") + withoutDisplay;
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return nullptr;
    }
#endif
    DisplayWatch::program = program;
    DisplayWatch::withoutDisplay = withoutDisplay;
    DisplayWatch::previous = qInstallMessageHandler(&DisplayWatch::handle);
    auto app = std::make_unique<QApplication>(argc, argv);
    DisplayWatch::end();
    if (afterWindow)
        readOptions(*app);
    else
        loadSpanishTexts(*app); // those read with the options went with the first application
    return app;
}
