#include "serial_control.h"

#include "wire_text.h"

#include <QFileInfo>
#include <QThread>

SerialControl::SerialControl(QObject *parent)
    : QObject(parent)
{
    m_device = defaultDevice();
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        if (m_rThreshold > 0)
            emit onComm();
    });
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

bool SerialControl::setPortOpen(bool open)
{
    if (!open) {
        m_reopenTimer.stop();
        m_port.close();
        return true;
    }
    if (m_port.isOpen())
        return true;
    if (this->open())
        return true;
    if (m_reopenTimer.interval() > 0)
        m_reopenTimer.start();
    return false;
}

bool SerialControl::open()
{
    m_port.setPortName(m_device);
    m_port.setBaudRate(m_settings.baudRate);
    m_port.setParity(m_settings.parity);
    m_port.setDataBits(m_settings.dataBits);
    m_port.setStopBits(m_settings.stopBits);
    m_port.setFlowControl(m_handshaking);
    m_port.setReadBufferSize(m_inBufferSize);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_errorString = describe(m_port.error());
        m_port.clearError();
        return false;
    }
    // Pseudo-terminals and some adapters refuse the DTR request; the port
    // works all the same.
    m_port.setDataTerminalReady(m_dtrEnable);
    m_port.clearError();
    return true;
}

bool SerialControl::openLightLine(const QString &device)
{
    setCommPort(device);
    setInBufferSize(1024);
    setInputLen(0);
    setSettings(LineSettings{});
    setRThreshold(1);
    setSThreshold(1);
    setHandshaking(QSerialPort::NoFlowControl);
    setDTREnable(false);
    setNullDiscard(false);
    return setPortOpen(true);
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
    if (m_port.isOpen() || !QFileInfo::exists(m_device) || !open())
        return; // still missing: say nothing, the loss was reported once
    m_reopenTimer.stop();
    emit portRestored();
}

bool SerialControl::PortOpen() const
{
    return m_port.isOpen();
}

bool SerialControl::Output(const QString &text)
{
    if (!m_port.isOpen()) {
        m_errorString = tr("el puerto serie %1 no está abierto").arg(m_device);
        return false;
    }
    const QByteArray bytes = toWire(text);
    if (m_port.write(bytes) != bytes.size()) {
        m_errorString = describe(m_port.error());
        return false;
    }
    // Out now, not when the event loop comes back to the port after painting;
    // and let the system carry the bytes (a pseudo-terminal hands them on
    // from a kernel worker) before this thread goes on to paint.
    m_port.flush();
    QThread::yieldCurrentThread();
    return true;
}

QString SerialControl::Input()
{
    if (!m_port.isOpen())
        return {};
    QByteArray bytes = m_inputLen > 0 ? m_port.read(m_inputLen) : m_port.readAll();
    if (m_nullDiscard)
        bytes.replace('\0', QByteArray());
    return fromWire(bytes);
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
    emit onComm();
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
        what = tr("sin permiso para abrirlo, o lo tiene abierto otro programa");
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
