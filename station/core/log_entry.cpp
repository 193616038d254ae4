#include "station/core/log_entry.h"

#include <QCoreApplication>
#include <QDateTime>

namespace LogEntry {

namespace {

// The log file's own texts, translated as one.
QString translated(const char *text)
{
    return QCoreApplication::translate("LogFile", text);
}

} // namespace

QByteArray stamp(qint64 msecs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    const int offset = local.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    QByteArray text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    text += offset < 0 ? '-' : '+';
    text += QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
        + QByteArray::number(minutes % 60).rightJustified(2, '0') + ' ';
    return text;
}

bool looksStamped(QByteArrayView bytes, qsizetype at)
{
    if (bytes.size() < at + StampBytes)
        return false;
    const char *s = bytes.constData() + at;
    return s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':'
        && s[19] == '.' && (s[23] == '+' || s[23] == '-') && s[26] == ':' && s[29] == ' ';
}

qsizetype escapedBytes(QStringView kept)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const char16_t c = kept[i].unicode();
        if (c >= 0x20 && c < 0x7f)
            bytes += c == '\\' ? 2 : 1;
        else if (c == '\r' || c == '\n' || c == '\t')
            bytes += 2;
        else if (c < 0x20 || c == 0x7f)
            bytes += 4;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < kept.size() && kept[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Straight into the file's bytes, in UTF-8: a long entry makes no copies on
// its way.
void appendEscaped(QByteArray &out, QStringView kept, qsizetype length)
{
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const char32_t c = kept[i].unicode();
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else if (c < 0x20 || c == 0x7f || c == '\\') {
            switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\x";
                out += "0123456789abcdef"[c >> 4];
                out += "0123456789abcdef"[c & 0xf];
            }
        } else if (c < 0x800) {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && i + 1 < kept.size()
                   && kept[i + 1].isLowSurrogate()) {
            const char32_t full = QChar::surrogateToUcs4(char16_t(c), kept[++i].unicode());
            out += char(0xf0 | (full >> 18));
            out += char(0x80 | ((full >> 12) & 0x3f));
            out += char(0x80 | ((full >> 6) & 0x3f));
            out += char(0x80 | (full & 0x3f));
        } else {
            // A lone half of a pair (a text cut there) is written as U+FFFD.
            const char32_t code = QChar::isSurrogate(c) ? 0xfffd : c;
            out += char(0xe0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3f));
            out += char(0x80 | (code & 0x3f));
        }
    }
    if (length > kept.size())
        out += translated("… [entrada de %1 caracteres: se guardan los primeros %2]")
                   .arg(length)
                   .arg(kept.size())
                   .toUtf8();
}

void append(QByteArray &out, qint64 msecs, QStringView kept, qsizetype length)
{
    // Room for the time, the text, a note of its length and the line end.
    const qsizetype needed = out.size() + StampBytes + escapedBytes(kept) + 128;
    if (needed > out.capacity())
        out.reserve(qMax(needed, 2 * out.capacity()));
    out += stamp(msecs);
    appendEscaped(out, kept, length);
    out += '\n';
}

QString text(QStringView line, qsizetype maxCharacters)
{
    const QStringView kept = line.left(maxCharacters);
    QByteArray text;
    text.reserve(escapedBytes(kept) + 128);
    appendEscaped(text, kept, line.size());
    return QString::fromUtf8(text);
}

QByteArray cutMark()
{
    return translated("… [entrada cortada]").toUtf8();
}

} // namespace LogEntry
