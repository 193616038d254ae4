// A window's event log: lines are only ever appended, each shown on one row.
//
// A log that runs for days must cost the same per line at its 100,000th line
// as at its first, so this is not an item view: rows all have one height,
// only the rows in sight are drawn, and appending touches nothing but the
// end of the list and the scroll bar; once the handler has finished, the rows
// in sight move up by a blit and only the new rows are drawn. The newest
// MaxLines lines are kept (and no more than MaxCharacters characters in all,
// so that a flood of garbage cannot take the memory); older ones give way.
//
// A line holding line ends or other control characters still takes one row,
// with the controls drawn as visible symbols; a very long line is shown
// shortened, its full text kept.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <deque>

class EventLog : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int MaxLines = 100000;
    static constexpr qsizetype MaxCharacters = 32 * 1024 * 1024;
    // A line longer than this is shown shortened.
    static constexpr int ShownCharacters = 120;

    explicit EventLog(QWidget *parent = nullptr);

    void append(const QString &line);
    // Fewer lines or characters than the defaults, for a smaller window.
    void setCapacity(int lines, qsizetype characters);

    int count() const { return int(m_lines.size()); }
    QString line(int row) const { return m_lines.at(size_t(row)); }
    QStringList lines() const;
    // The row a user has picked, or -1.
    int currentRow() const { return m_current; }

    // How a line reads on its row.
    static QString shownText(const QString &line);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showNewLines();
    int rowsInSight() const;
    void updateScrollRange();
    void setCurrentRow(int row);
    int dropOldest(); // how many lines gave way

    std::deque<QString> m_lines;
    // Lines are numbered from the first ever appended: m_lines.front() is
    // number m_firstNumber. What the view last showed, in those numbers.
    qint64 m_firstNumber = 0;
    qint64 m_shownTop = 0;
    qint64 m_shownEnd = 0;
    qsizetype m_characters = 0;
    int m_maxLines = MaxLines;
    qsizetype m_maxCharacters = MaxCharacters;
    int m_current = -1;
    int m_rowHeight = 16;
    bool m_scrolling = true; // scroll bar moves are the user's
    bool m_showPending = false;
};
