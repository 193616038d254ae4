#include "shared/widgets/event_log.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <climits>

namespace {

// Control characters as the symbols that stand for them (U+2400 onwards).
QChar visibleControl(QChar c)
{
    if (c.unicode() < 0x20)
        return QChar(0x2400 + c.unicode());
    if (c.unicode() == 0x7f)
        return QChar(0x2421);
    return c;
}

} // namespace

EventLog::EventLog(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_rowHeight = fontMetrics().height() + 2;
}

void EventLog::append(const QString &line)
{
    m_lines.push_back(line);
    m_characters += line.size();
    const int dropped = dropOldest();
    if (m_current >= 0)
        m_current = m_current >= dropped ? m_current - dropped : -1;
    // The view catches up once the handler that logs has finished: whatever
    // it was doing (a write to the serial line, say) does not wait for rows
    // and scroll bars.
    if (!m_showPending) {
        m_showPending = true;
        QMetaObject::invokeMethod(this, &EventLog::showNewLines, Qt::QueuedConnection);
    }
}

void EventLog::showNewLines()
{
    m_showPending = false;
    QScrollBar *bar = verticalScrollBar();
    // A reader who has scrolled back keeps his lines in sight; otherwise the
    // newest line comes into sight.
    const bool follow = bar->value() >= bar->maximum();
    m_scrolling = false; // not the user's moves
    updateScrollRange();
    bar->setValue(follow ? bar->maximum() : int(qMax<qint64>(0, m_shownTop - m_firstNumber)));
    m_scrolling = true;

    // The rows already drawn move up by a blit; only rows that hold lines
    // not shown before are drawn again.
    const qint64 top = m_firstNumber + bar->value();
    const qint64 end = m_firstNumber + count();
    const qint64 shift = top - m_shownTop;
    const int rows = rowsInSight() + 1; // a last row may show in part
    if (shift != 0 && qAbs(shift) < rows)
        viewport()->scroll(0, int(-shift) * m_rowHeight);
    else if (shift != 0)
        viewport()->update();
    const qint64 firstNew = qMax(m_shownEnd, top);
    if (firstNew < end && firstNew < top + rows) {
        const int y = int(firstNew - top) * m_rowHeight;
        viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
    }
    m_shownTop = top;
    m_shownEnd = end;
}

void EventLog::setCapacity(int lines, qsizetype characters)
{
    m_maxLines = qMax(1, lines);
    m_maxCharacters = characters;
}

QStringList EventLog::lines() const
{
    QStringList all;
    all.reserve(count());
    for (const QString &line : m_lines)
        all << line;
    return all;
}

QString EventLog::shownText(const QString &line)
{
    const bool shortened = line.size() > ShownCharacters;
    QString shown = shortened ? line.left(ShownCharacters) : line;
    for (QChar &c : shown)
        c = visibleControl(c);
    if (shortened)
        shown += tr("… [%1 caracteres en total]").arg(line.size());
    return shown;
}

int EventLog::dropOldest()
{
    int dropped = 0;
    while (m_lines.size() > 1
           && (m_lines.size() > size_t(m_maxLines) || m_characters > m_maxCharacters)) {
        m_characters -= m_lines.front().size();
        m_lines.pop_front();
        ++m_firstNumber;
        ++dropped;
    }
    return dropped;
}

int EventLog::rowsInSight() const
{
    return qMax(1, viewport()->height() / m_rowHeight);
}

void EventLog::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(rowsInSight());
    bar->setRange(0, qMax(0, count() - rowsInSight()));
}

void EventLog::scrollContentsBy(int, int dy)
{
    if (!m_scrolling)
        return;
    viewport()->scroll(0, dy * m_rowHeight);
    m_shownTop = m_firstNumber + verticalScrollBar()->value();
}

void EventLog::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int top = verticalScrollBar()->value();
    const int first = top + dirty.top() / m_rowHeight;
    const int last = qMin(count() - 1, top + dirty.bottom() / m_rowHeight);
    const int width = viewport()->width();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    for (int row = first; row <= last; ++row) {
        const QRect rect(0, (row - top) * m_rowHeight, width, m_rowHeight);
        const bool current = row == m_current;
        if (current)
            painter.fillRect(rect, palette().brush(group, QPalette::Highlight));
        painter.setPen(
            palette().color(group, current ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(rect.adjusted(2, 0, -2, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         shownText(line(row)));
    }
}

void EventLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const bool follow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    updateScrollRange();
    if (follow)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void EventLog::mousePressEvent(QMouseEvent *event)
{
    const int row = verticalScrollBar()->value() + int(event->position().y()) / m_rowHeight;
    if (row < count())
        setCurrentRow(row);
}

void EventLog::keyPressEvent(QKeyEvent *event)
{
    const int page = rowsInSight();
    int row = m_current;
    switch (event->key()) {
    case Qt::Key_Up:
        row = qMax(0, row - 1);
        break;
    case Qt::Key_Down:
        row = row + 1;
        break;
    case Qt::Key_PageUp:
        row = qMax(0, row - page);
        break;
    case Qt::Key_PageDown:
        row = row + page;
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = count() - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (count() > 0)
        setCurrentRow(qBound(0, row, count() - 1));
}

void EventLog::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void EventLog::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void EventLog::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_rowHeight = fontMetrics().height() + 2;
        updateScrollRange();
        viewport()->update();
    }
}

void EventLog::setCurrentRow(int row)
{
    m_current = row;
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + rowsInSight())
        bar->setValue(row - rowsInSight() + 1);
    viewport()->update();
}
