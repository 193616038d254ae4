// One serial port as the programs use it: configured step by step, then
// opened; Output() sends a text at once, Input() takes every byte waiting.
// onComm() is raised for arrivals and for the port's errors.
//
// A port that fails while open (a USB adapter unplugged, the other end of a
// virtual cable gone) is closed and reported once through portLost(). With a
// reopen interval set, a port that is lost or could not be opened is tried
// again at that pace, by a timer that runs only while the port is closed,
// and portRestored() says when it is back.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// Speed and framing of the line.
struct LineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

class SerialControl : public QObject
{
    Q_OBJECT

public:
    explicit SerialControl(QObject *parent = nullptr);
    ~SerialControl() override;

    // The device that port number 1 stands for on this system.
    static QString defaultDevice();

    // The device behind the port: a name such as /dev/ttyS0 or COM1.
    void setCommPort(const QString &device) { m_device = device; }
    QString CommPort() const { return m_device; }
    void setInBufferSize(int bytes) { m_inBufferSize = bytes; }
    void setInputLen(int characters) { m_inputLen = characters; }
    void setSettings(const LineSettings &settings) { m_settings = settings; }
    void setRThreshold(int characters) { m_rThreshold = characters; }
    void setSThreshold(int characters) { m_sThreshold = characters; }
    void setHandshaking(QSerialPort::FlowControl handshaking) { m_handshaking = handshaking; }
    void setDTREnable(bool enable) { m_dtrEnable = enable; }
    void setNullDiscard(bool discard) { m_nullDiscard = discard; }
    bool setPortOpen(bool open); // errorString() says why it failed

    // The light command line, the same in every program: device, a 1024-byte
    // receive buffer, whole reads, 9600 bit/s, no parity, 8 data bits, 1 stop
    // bit, an event per arrival, no handshaking, DTR low, NULs kept; then the
    // port is opened.
    bool openLightLine(const QString &device);

    // 0 (the default) never tries again by itself.
    void setReopenInterval(int milliseconds);

    bool PortOpen() const;
    bool Output(const QString &text); // false when the port is not open
    QString Input();
    QString errorString() const { return m_errorString; }

signals:
    void onComm();
    void portLost(const QString &message);
    void portRestored();

private:
    bool open();
    void onError(QSerialPort::SerialPortError error);
    void tryReopen();
    QString describe(QSerialPort::SerialPortError error) const;

    QSerialPort m_port;
    QTimer m_reopenTimer;
    QString m_device;
    int m_inBufferSize = 1024;
    int m_inputLen = 0;
    LineSettings m_settings;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    QSerialPort::FlowControl m_handshaking = QSerialPort::NoFlowControl;
    bool m_dtrEnable = false;
    bool m_nullDiscard = false;
    QString m_errorString;
};
