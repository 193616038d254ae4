#include "shared/widgets/forms.h"

#include "shared/core/program_options.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

std::unique_ptr<QCoreApplication> makeApplication(int &argc, char **argv, bool withoutWindow,
                                                  const QString &withoutDisplay)
{
    if (withoutWindow || asksOnlyForText(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
#ifdef Q_OS_LINUX
    // No X server, no Wayland and no other platform named: Qt's xcb platform
    // would abort with a core dump.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString program = QFileInfo(QFile::decodeName(argv[0])).fileName();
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
    return std::make_unique<QApplication>(argc, argv);
}
