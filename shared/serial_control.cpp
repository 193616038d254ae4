#include "serial_control.h"

#include "wire_text.h"

#include <QHash>
#include <QStringList>

SerialControl::SerialControl(QObject *parent)
    : QObject(parent)
{
    m_device = defaultDevice();
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        if (m_rThreshold > 0)
            emit onComm();
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::onError);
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

bool SerialControl::setSettings(const QString &settings)
{
    // baud,parity,data bits,stop bits
    const QStringList parts = settings.split(QLatin1Char(','));
    bool baudOk = false;
    const int baud = parts.value(0).toInt(&baudOk);
    const QString parity = parts.value(1).toLower();
    const int dataBits = parts.value(2).toInt();
    const QString stopBits = parts.value(3);
    static const QHash<QString, QSerialPort::Parity> parities{
        {QStringLiteral("n"), QSerialPort::NoParity},
        {QStringLiteral("e"), QSerialPort::EvenParity},
        {QStringLiteral("o"), QSerialPort::OddParity},
        {QStringLiteral("m"), QSerialPort::MarkParity},
        {QStringLiteral("s"), QSerialPort::SpaceParity},
    };
    if (parts.size() != 4 || !baudOk || baud <= 0 || !parities.contains(parity) || dataBits < 5
        || dataBits > 8
        || (stopBits != QLatin1String("1") && stopBits != QLatin1String("1.5")
            && stopBits != QLatin1String("2"))) {
        m_errorString = tr("configuración de puerto no válida: «%1»").arg(settings);
        return false;
    }
    m_baudRate = baud;
    m_parity = parities.value(parity);
    m_dataBits = static_cast<QSerialPort::DataBits>(dataBits);
    m_stopBits = stopBits == QLatin1String("1") ? QSerialPort::OneStop
        : stopBits == QLatin1String("1.5")      ? QSerialPort::OneAndHalfStop
                                                : QSerialPort::TwoStop;
    return true;
}

bool SerialControl::setPortOpen(bool open)
{
    if (!open) {
        m_port.close();
        return true;
    }
    if (m_port.isOpen())
        return true;
    m_port.setPortName(m_device);
    m_port.setBaudRate(m_baudRate);
    m_port.setParity(m_parity);
    m_port.setDataBits(m_dataBits);
    m_port.setStopBits(m_stopBits);
    m_port.setFlowControl(m_handshaking == 0       ? QSerialPort::NoFlowControl
                              : m_handshaking == 1 ? QSerialPort::SoftwareControl
                                                   : QSerialPort::HardwareControl);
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
    setSettings(QStringLiteral("9600,n,8,1"));
    setRThreshold(1);
    setSThreshold(1);
    setHandshaking(0);
    setDTREnable(false);
    setNullDiscard(false);
    return setPortOpen(true);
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
    // Out now, not when the event loop comes back to the port after painting.
    m_port.flush();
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
    QString what;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        what = tr("el dispositivo no existe");
        break;
    case QSerialPort::PermissionError:
        what = tr("sin permiso, o lo tiene abierto otro programa");
        break;
    case QSerialPort::OpenError:
        what = tr("ya está abierto");
        break;
    case QSerialPort::ResourceError:
        what = tr("el dispositivo ya no está disponible");
        break;
    case QSerialPort::ReadError:
        what = tr("error de lectura");
        break;
    case QSerialPort::WriteError:
        what = tr("error de escritura");
        break;
    default:
        what = tr("error del puerto");
        break;
    }
    const QString reason = m_port.errorString();
    return tr("puerto serie %1: %2 (%3)").arg(m_device, what, reason);
}
