#include "station/schedule/schedule_entry.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ScheduleEntry", text);
}

constexpr int WeekdaysOnly = 0x1f;
constexpr int WeekendOnly = 0x60;
constexpr int ShownValueLength = 40;

// Monday first, as QDate::dayOfWeek() counts.
const QStringList DayCodes{QStringLiteral("lu"), QStringLiteral("ma"), QStringLiteral("mi"),
                           QStringLiteral("ju"), QStringLiteral("vi"), QStringLiteral("sa"),
                           QStringLiteral("do")};
const QStringList DayNames{QStringLiteral("lunes"),     QStringLiteral("martes"),
                           QStringLiteral("miércoles"), QStringLiteral("jueves"),
                           QStringLiteral("viernes"),   QStringLiteral("sábado"),
                           QStringLiteral("domingo")};

const QString SunriseWord = QStringLiteral("amanecer");
const QString SunsetWord = QStringLiteral("anochecer");

// A user's value quoted in a message, cut short so that a message stays a line.
QString shown(const QString &value)
{
    QString text = value.size() > ShownValueLength ? value.left(ShownValueLength) + u'…' : value;
    for (QChar &c : text)
        if (!c.isPrint())
            c = u'?';
    return u'«' + text + u'»';
}

QString refusal(const QString &field, const QString &value, const QString &why)
{
    return tr("«%1»: %2 %3").arg(field, shown(value), why);
}

std::optional<int> dayOfCode(QString word)
{
    word = word.trimmed().toLower();
    int index = DayCodes.indexOf(word);
    if (index < 0)
        index = DayNames.indexOf(word);
    // The two names with an accent, as typed on a keyboard without one.
    if (word == u"miercoles")
        index = 2;
    if (word == u"sabado")
        index = 5;
    if (index < 0)
        return std::nullopt;
    return index;
}

std::optional<int> parseDays(const QString &text)
{
    const QString days = text.trimmed().toLower();
    if (days.isEmpty() || days == u"todos")
        return ScheduleEntry::EveryDay;
    if (days == u"laborables")
        return WeekdaysOnly;
    if (days == u"fin de semana")
        return WeekendOnly;
    int mask = 0;
    for (const QString &part : days.split(u',')) {
        const QStringList ends = part.split(u'-');
        if (ends.size() > 2)
            return std::nullopt;
        const std::optional<int> first = dayOfCode(ends.front());
        const std::optional<int> last = dayOfCode(ends.back());
        if (!first || !last)
            return std::nullopt;
        // A range may wrap round the week's end: "vi-lu".
        for (int day = *first;; day = (day + 1) % 7) {
            mask |= 1 << day;
            if (day == *last)
                break;
        }
    }
    return mask;
}

std::optional<bool> parseEnabled(const QString &text)
{
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == u"sí" || value == u"si" || value == u"true")
        return true;
    if (value == u"no" || value == u"false")
        return false;
    return std::nullopt;
}

} // namespace

QString ScheduleEntry::whenText() const
{
    if (anchor == ScheduleAnchor::Clock)
        return time.toString(u"HH:mm");
    QString text = anchor == ScheduleAnchor::Sunrise ? SunriseWord : SunsetWord;
    if (offsetMinutes != 0)
        text += (offsetMinutes > 0 ? QStringLiteral("+") : QStringLiteral(""))
            + QString::number(offsetMinutes);
    return text;
}

QString ScheduleEntry::daysText() const
{
    if (days == EveryDay)
        return QStringLiteral("todos");
    if (days == WeekdaysOnly)
        return QStringLiteral("laborables");
    if (days == WeekendOnly)
        return QStringLiteral("fin de semana");
    QStringList codes;
    for (int day = 0; day < 7; ++day)
        if (days & (1 << day))
            codes << DayCodes[day];
    return codes.join(u',');
}

bool operator==(const ScheduleEntry &a, const ScheduleEntry &b)
{
    return a.name == b.name && a.anchor == b.anchor
        && (a.anchor != ScheduleAnchor::Clock || a.time == b.time)
        && a.offsetMinutes == b.offsetMinutes && a.days == b.days
        && a.spreadMinutes == b.spreadMinutes && a.command == b.command && a.enabled == b.enabled;
}

ScheduleFields ScheduleFields::of(const ScheduleEntry &entry)
{
    return {entry.name,          entry.whenText(),
            entry.daysText(),    QString::number(entry.spreadMinutes),
            entry.commandText(), entry.enabled ? QStringLiteral("sí") : QStringLiteral("no")};
}

std::optional<ScheduleEntry> parseScheduleEntry(const ScheduleFields &fields, bool hasSunPlace,
                                                QString &error)
{
    error.clear();
    const auto refuse = [&](const QString &field, const QString &value, const QString &why) {
        error = refusal(field, value, why);
        return std::nullopt;
    };
    ScheduleEntry entry;

    entry.name = fields.name.trimmed();
    if (entry.name.isEmpty())
        return refuse(tr("nombre"), fields.name, tr("está vacío; dé al horario un nombre"));
    if (entry.name.size() > ScheduleEntry::MaxNameLength)
        return refuse(
            tr("nombre"), fields.name,
            tr("es demasiado largo: como mucho %1 caracteres").arg(ScheduleEntry::MaxNameLength));
    if (std::any_of(entry.name.cbegin(), entry.name.cend(), [](QChar c) { return !c.isPrint(); }))
        return refuse(tr("nombre"), fields.name, tr("lleva caracteres de control; quítelos"));

    static const QRegularExpression clockForm(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    static const QRegularExpression sunForm(
        QStringLiteral("^(amanecer|anochecer)\\s*(?:([+-])\\s*(\\d{1,4}))?$"));
    const QString when = fields.when.trimmed().toLower();
    const QString whenWhy = tr("no es una hora válida; escriba HH:MM (de 00:00 a 23:59), amanecer "
                               "o anochecer, con un desfase opcional en minutos como anochecer+30");
    if (const QRegularExpressionMatch clock = clockForm.match(when); clock.hasMatch()) {
        entry.time = QTime(clock.captured(1).toInt(), clock.captured(2).toInt());
        if (!entry.time.isValid())
            return refuse(tr("cuándo"), fields.when, whenWhy);
    } else if (const QRegularExpressionMatch sun = sunForm.match(when); sun.hasMatch()) {
        entry.anchor
            = sun.captured(1) == SunriseWord ? ScheduleAnchor::Sunrise : ScheduleAnchor::Sunset;
        entry.offsetMinutes = sun.captured(3).toInt() * (sun.captured(2) == u"-" ? -1 : 1);
        if (std::abs(entry.offsetMinutes) > ScheduleEntry::MaxOffsetMinutes)
            return refuse(tr("cuándo"), fields.when,
                          tr("lleva un desfase demasiado grande: como mucho %1 minutos antes o "
                             "después")
                              .arg(ScheduleEntry::MaxOffsetMinutes));
        if (!hasSunPlace)
            return refuse(tr("cuándo"), fields.when,
                          tr("necesita la posición de la casa: escriba latitude= y longitude= "
                             "en el grupo [house] del archivo de ajustes"));
    } else {
        return refuse(tr("cuándo"), fields.when, whenWhy);
    }

    const std::optional<int> days = parseDays(fields.days);
    if (!days)
        return refuse(tr("días"), fields.days,
                      tr("no son días de la semana; escriba todos, laborables, fin de semana, o "
                         "días como lu,mi,vi o lu-vi (lu ma mi ju vi sa do)"));
    entry.days = *days;

    const QString spread = fields.spread.trimmed();
    bool isNumber = spread.isEmpty();
    entry.spreadMinutes = isNumber ? 0 : spread.toInt(&isNumber);
    if (!isNumber || entry.spreadMinutes < 0
        || entry.spreadMinutes > ScheduleEntry::MaxSpreadMinutes)
        return refuse(
            tr("azar"), fields.spread,
            tr("no es un margen válido: minutos, de 0 a %1").arg(ScheduleEntry::MaxSpreadMinutes));

    // Exactly as every other way in reads a command: nothing trimmed.
    entry.command = ParseLightCommand(QStringView(fields.command));
    if (entry.command.kind == CommandKind::Unrecognized)
        return refuse(tr("orden"), fields.command,
                      tr("no es una orden de luz; escriba el código de una habitación (como c1), "
                         "su forma apagada (como ac1) o apagar"));

    const std::optional<bool> enabled = parseEnabled(fields.enabled);
    if (!enabled)
        return refuse(tr("activo"), fields.enabled, tr("no se entiende; escriba sí o no"));
    entry.enabled = *enabled;
    return entry;
}

bool checkScheduleSet(const QVector<ScheduleEntry> &entries, QString &error)
{
    error.clear();
    if (entries.size() > ScheduleEntry::MaxEntries) {
        error = tr("demasiados horarios: %1, como mucho %2; borre alguno")
                    .arg(entries.size())
                    .arg(ScheduleEntry::MaxEntries);
        return false;
    }
    QStringList names;
    for (const ScheduleEntry &entry : entries) {
        const QString key = entry.name.toCaseFolded();
        if (names.contains(key)) {
            error = tr("«nombre»: %1 ya existe; dé a cada horario un nombre distinto")
                        .arg(shown(entry.name));
            return false;
        }
        names << key;
    }
    return true;
}
