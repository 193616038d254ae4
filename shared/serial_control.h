// One serial port as the programs use it: configured step by step, then
// opened; Output() queues a text and returns at once, Input() takes every
// byte waiting. onComm() is raised for arrivals and for the port's errors.
//
// A port that fails while open (a USB adapter unplugged, the other end of a
// pseudo-terminal closed) is closed and reported once through portLost();
// its settings are kept, so setPortOpen(true) can reopen it later.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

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
    bool setSettings(const QString &settings); // "9600,n,8,1"
    void setRThreshold(int characters) { m_rThreshold = characters; }
    void setSThreshold(int characters) { m_sThreshold = characters; }
    void setHandshaking(int mode) { m_handshaking = mode; }
    void setDTREnable(bool enable) { m_dtrEnable = enable; }
    void setNullDiscard(bool discard) { m_nullDiscard = discard; }
    bool setPortOpen(bool open); // errorString() says why it failed

    // The light command line, the same in every program: device, a 1024-byte
    // receive buffer, whole reads, 9600,n,8,1, an event per arrival, no
    // handshaking, DTR low, NULs kept; then the port is opened.
    bool openLightLine(const QString &device);

    bool PortOpen() const;
    bool Output(const QString &text); // false when the port is not open
    QString Input();
    QString errorString() const { return m_errorString; }

signals:
    void onComm();
    void portLost(const QString &message);

private:
    void onError(QSerialPort::SerialPortError error);
    QString describe(QSerialPort::SerialPortError error) const;

    QSerialPort m_port;
    QString m_device;
    int m_inBufferSize = 1024;
    int m_inputLen = 0;
    int m_rThreshold = 0;
    int m_sThreshold = 0;
    int m_handshaking = 0;
    bool m_dtrEnable = false;
    bool m_nullDiscard = false;
    qint32 m_baudRate = 9600;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::DataBits m_dataBits = QSerialPort::Data8;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
    QString m_errorString;
};
