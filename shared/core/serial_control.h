// One serial port as the programs use it: the light command line (9600 bit/s,
// no parity, 8 data bits, 1 stop bit, no handshaking, DTR low, NUL bytes
// kept). write() sends a text at once; readAll() takes every byte waiting,
// and arrived() is raised for arrivals and for the port's errors.
//
// A port that fails while open (a USB adapter unplugged, the other end of a
// virtual cable gone) is closed and reported once through portLost(). With a
// reopen interval set, a port that is lost or could not be opened is tried
// again at that pace, by a timer that runs only while the port is closed,
// and portRestored() says when it is back.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

class SerialControl : public QObject
{
    Q_OBJECT

public:
    explicit SerialControl(QObject *parent = nullptr);
    ~SerialControl() override;

    // The device that port number 1 stands for on this system.
    static QString defaultDevice();

    // Sets up the light command line on the device and opens it; false, with
    // errorString(), when it cannot (it is then tried again if a reopen
    // interval is set).
    bool open(const QString &device);
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    // The device behind the port: a name such as /dev/ttyS0 or COM1.
    QString device() const { return m_device; }

    // 0 (the default) never tries again by itself.
    void setReopenInterval(int milliseconds);

    // Sends the bytes before returning whenever the line takes them; false
    // when the port is not open or the write failed.
    bool write(QByteArrayView bytes);
    bool write(const QString &text); // one byte per character
    QString readAll();
    // The same arrival in bytes, for a reader that wants no copy.
    qint64 bytesWaiting() const;
    qint64 read(char *bytes, qint64 count);
    QString errorString() const { return m_errorString; }

    // One character's time on the line as it is set: start bit, data bits,
    // parity bit and stop bits at the line's speed, in nanoseconds.
    qint64 characterNanoseconds() const;
    // Bytes written but not yet sent, where the device can tell (a UART's
    // output queue); a pseudo-terminal hands its bytes on at once and says 0.
    qint64 bytesNotYetSent() const;

    // Asks the driver to hand on each byte as it comes: the low-latency flag
    // of a UART's driver, and a USB adapter's latency timer (FTDI's holds
    // what it reads up to 16 ms) at 1 ms. A reader that takes each arrival
    // as one message needs that, or two commands a few milliseconds apart
    // are read together. Empty when reads are prompt, or the device has no
    // such setting (a pseudo-terminal hands bytes on at once); otherwise a
    // note that reads may join, naming the fix.
    QString askForPromptReads();

signals:
    void arrived();
    void portLost(const QString &message);
    void portRestored();

private:
    bool openDevice();
    void onError(QSerialPort::SerialPortError error);
    void tryReopen();
    QString describe(QSerialPort::SerialPortError error) const;

    QSerialPort m_port;
    QTimer m_reopenTimer;
    QString m_device;
    QString m_errorString;
};
