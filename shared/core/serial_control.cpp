#include "shared/core/serial_control.h"

#include "shared/core/port_advice.h"
#include "shared/core/wire_text.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

SerialControl::SerialControl(QObject *parent)
    : QObject(parent)
    , m_device(defaultDevice())
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::arrived);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::onError);
    connect(&m_reopenTimer, &QTimer::timeout, this, &SerialControl::tryReopen);
}

SerialControl::~SerialControl()
{
    m_port.disconnect(this);
}

QString SerialControl::defaultDevice()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM1");
#else
    return QStringLiteral("/dev/ttyS0");
#endif
}

bool SerialControl::open(const QString &device)
{
    m_port.close();
    m_device = device;
    if (openDevice())
        return true;
    if (m_reopenTimer.interval() > 0)
        m_reopenTimer.start();
    return false;
}

void SerialControl::close()
{
    m_reopenTimer.stop();
    m_port.close();
}

bool SerialControl::openDevice()
{
    // The line's settings, in the order both ends make them: the port, a
    // 1024-byte receive buffer, 9600 bit/s with no parity, 8 data bits and
    // 1 stop bit, no handshaking; then the port is opened and DTR kept low.
    // Every read takes all that waits and keeps NUL bytes.
    m_port.setPortName(m_device);
    m_port.setReadBufferSize(1024);
    m_port.setBaudRate(9600);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_errorString = describe(m_port.error());
        m_port.clearError();
        return false;
    }
    // Pseudo-terminals and some adapters refuse the DTR request; the port
    // works all the same.
    m_port.setDataTerminalReady(false);
    m_port.clearError();
    return true;
}

void SerialControl::setReopenInterval(int milliseconds)
{
    m_reopenTimer.setInterval(milliseconds);
    if (milliseconds <= 0)
        m_reopenTimer.stop();
}

void SerialControl::tryReopen()
{
    // A look for the device costs next to nothing; opening it (lock file
    // and all) is only tried once it is there.
    if (m_port.isOpen() || !QFileInfo::exists(m_device) || !openDevice())
        return; // still missing: say nothing, the loss was reported once
    m_reopenTimer.stop();
    emit portRestored();
}

bool SerialControl::write(QByteArrayView bytes)
{
    if (!m_port.isOpen()) {
        m_errorString = tr("el puerto serie %1 no está abierto").arg(m_device);
        return false;
    }
    if (bytes.isEmpty())
        return true;
#ifdef Q_OS_UNIX
    // Straight to the device when nothing waits before these bytes: one
    // system call, nothing copied; whatever the line does not take at once
    // is queued as usual.
    if (m_port.bytesToWrite() == 0) {
        const ssize_t done = ::write(int(m_port.handle()), bytes.data(), size_t(bytes.size()));
        if (done == bytes.size()) {
            // Let the system carry the bytes (a pseudo-terminal hands them
            // on from a kernel worker) before this thread goes on to paint.
            QThread::yieldCurrentThread();
            return true;
        }
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            const QString why = describe(QSerialPort::WriteError);
            onError(QSerialPort::WriteError); // the port is lost: said once
            m_errorString = why;
            return false;
        }
        if (done > 0)
            bytes = bytes.sliced(done);
    }
#endif
    if (m_port.write(bytes.data(), bytes.size()) != bytes.size()) {
        m_errorString = describe(m_port.error());
        return false;
    }
#ifndef Q_OS_UNIX
    // Out now, not when the event loop comes back to the port after painting.
    m_port.flush();
#endif
    // On Unix the rest waits for the port's write notifier to report room
    // on the line: a flush would write into the full buffer at once, and
    // QSerialPort takes that refusal (EAGAIN) for a lost device, dropping
    // the rest of a long text.
    return true;
}

bool SerialControl::write(const QString &text)
{
    return write(QByteArrayView(toWire(text)));
}

QString SerialControl::readAll()
{
    if (!m_port.isOpen())
        return {};
    return fromWire(m_port.readAll());
}

qint64 SerialControl::characterNanoseconds() const
{
    // Counted in half bits, for one and a half stop bits.
    const int parityBits = m_port.parity() == QSerialPort::NoParity ? 0 : 1;
    const int stopHalfBits = m_port.stopBits() == QSerialPort::OneStop ? 2
        : m_port.stopBits() == QSerialPort::OneAndHalfStop             ? 3
                                                                       : 4;
    const qint64 halfBits = 2 * (1 + int(m_port.dataBits()) + parityBits) + stopHalfBits;
    return halfBits * 1'000'000'000 / (2 * qint64(m_port.baudRate()));
}

qint64 SerialControl::bytesNotYetSent() const
{
    if (!m_port.isOpen())
        return 0;
    qint64 waiting = m_port.bytesToWrite();
#ifdef Q_OS_UNIX
    int queued = 0;
    if (::ioctl(int(m_port.handle()), TIOCOUTQ, &queued) == 0 && queued > 0)
        waiting += queued;
#endif
    return waiting;
}

QString SerialControl::askForPromptReads()
{
#ifdef Q_OS_LINUX
    const int fd = int(m_port.handle());
    serial_struct settings{};
    if (!m_port.isOpen() || ::ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return {}; // no serial driver's settings: a pseudo-terminal, a socket
    if (!(settings.flags & ASYNC_LOW_LATENCY)) {
        settings.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &settings) != 0 || ::ioctl(fd, TIOCGSERIAL, &settings) != 0)
            settings.flags &= ~ASYNC_LOW_LATENCY;
    }
    // A USB adapter's own timer, which the flag no longer sets.
    const QString name = QFileInfo(QFileInfo(m_device).canonicalFilePath()).fileName();
    QFile timer(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(name));
    const auto timerMilliseconds = [&timer] {
        timer.close();
        return timer.open(QIODevice::ReadOnly) ? timer.readAll().trimmed().toInt() : 0;
    };
    if (timer.exists()) {
        if (timerMilliseconds() > 1 && timer.open(QIODevice::WriteOnly))
            timer.write("1");
        const int milliseconds = timerMilliseconds();
        if (milliseconds <= 1)
            return {};
        return tr("el puerto serie %1 entrega lo que lee cada %2 ms: dos órdenes seguidas "
                  "pueden llegar juntas y no encender nada. Para evitarlo, como "
                  "administrador: echo 1 > %3 (o una regla de udev que lo haga al "
                  "conectar el adaptador)")
            .arg(m_device)
            .arg(milliseconds)
            .arg(timer.fileName());
    }
    if (settings.flags & ASYNC_LOW_LATENCY)
        return {};
    return tr("el puerto serie %1 no acepta el modo de baja latencia: dos órdenes seguidas "
              "pueden llegar juntas y no encender nada. Para evitarlo, como administrador: "
              "setserial %1 low_latency")
        .arg(m_device);
#else
    return {};
#endif
}

qint64 SerialControl::bytesWaiting() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

qint64 SerialControl::read(char *bytes, qint64 count)
{
    return m_port.isOpen() ? m_port.read(bytes, count) : 0;
}

void SerialControl::onError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError: {
        // The device is gone or broken: close it so that it cannot raise the
        // same error again and again, and say so once.
        const QString message = describe(error);
        m_errorString = message;
        m_port.close();
        m_port.clearError();
        if (m_reopenTimer.interval() > 0)
            m_reopenTimer.start();
        emit portLost(message);
        break;
    }
    default:
        m_port.clearError();
        break;
    }
    emit arrived();
}

QString SerialControl::describe(QSerialPort::SerialPortError error) const
{
    // The system's own wording is often beside the point here (a read on a
    // vanished pseudo-terminal says "Resource temporarily unavailable"), so
    // the cause is named from what went wrong and whether the device is still there.
    const bool deviceThere = QFileInfo::exists(m_device);
    QString what;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        what = tr("el dispositivo no existe");
        break;
    case QSerialPort::PermissionError:
        // The system's refusal, or another program's lock on the device.
        what = serialPermissionAdvice(m_device);
        what = what.isEmpty() ? tr("lo tiene abierto otro programa: ciérrelo")
                              : tr("sin permiso para abrirlo; %1").arg(what);
        break;
    case QSerialPort::OpenError:
        what = tr("ya está abierto");
        break;
    case QSerialPort::UnsupportedOperationError:
        what = tr("el dispositivo no admite 9600 bit/s, 8 bits, sin paridad");
        break;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        what = deviceThere ? tr("el dispositivo dejó de responder")
                           : tr("el dispositivo ya no existe (se desconectó)");
        break;
    default:
        what = tr("error del puerto (%1)").arg(m_port.errorString());
        break;
    }
    return tr("puerto serie %1: %2").arg(m_device, what);
}
