#include "platform/qtcore/locale_clock.h"

#include <QDate>
#include <QString>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// One piece of a Qt time format: a field (a run of one pattern letter; "AP"
// and its case variants, and CLDR's day period "B" that Qt leaves unconverted,
// count as the marker field) or literal text (quoted or not).
struct FormatToken {
  QChar field;  // 'H', 'h', 'm', 's', 'A' (day-period marker), other letters; null for literal text
  int count = 0;
  QString text;  // literal text
};

std::vector<FormatToken> tokenize(const QString& fmt) {
  std::vector<FormatToken> tokens;
  auto literal = [&tokens](const QString& text) {
    if (tokens.empty() || !tokens.back().field.isNull()) tokens.push_back({});
    tokens.back().text += text;
  };
  for (qsizetype i = 0; i < fmt.size();) {
    const QChar c = fmt[i];
    if (c == u'\'') {
      // '' is a quote; otherwise text up to the closing quote, '' inside it a quote.
      if (i + 1 < fmt.size() && fmt[i + 1] == u'\'') {
        literal(QStringLiteral("'"));
        i += 2;
        continue;
      }
      QString text;
      ++i;
      while (i < fmt.size()) {
        if (fmt[i] == u'\'') {
          if (i + 1 < fmt.size() && fmt[i + 1] == u'\'') {
            text += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += fmt[i++];
      }
      literal(text);
    } else if (c.isLetter() && c.unicode() < 128) {
      qsizetype j = i;
      while (j < fmt.size() && fmt[j] == c) ++j;
      FormatToken t;
      t.field = c;
      t.count = static_cast<int>(j - i);
      const char16_t lower = c.toLower().unicode();
      if (lower == u'a' || lower == u'b') {
        t.field = u'A';
        if (lower == u'a' && j < fmt.size() && fmt[j].toLower() == u'p') ++j;
      }
      tokens.push_back(t);
      i = j;
    } else {
      literal(QString(c));
      ++i;
    }
  }
  return tokens;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t findField(const std::vector<FormatToken>& tokens, std::initializer_list<char16_t> letters) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (char16_t l : letters) {
      if (tokens[i].field == l) return i;
    }
  }
  return kNone;
}

// The literal text between two fields; null when a field stands between them.
std::optional<QString> gapBetween(const std::vector<FormatToken>& tokens, std::size_t a, std::size_t b) {
  if (a == kNone || b == kNone) return std::nullopt;
  if (a > b) std::swap(a, b);
  QString gap;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (!tokens[i].field.isNull()) return std::nullopt;
    gap += tokens[i].text;
  }
  return gap;
}

// A gap that is one punctuation or symbol character, blanks around it aside.
std::optional<QChar> separatorIn(const std::optional<QString>& gap) {
  if (!gap) return std::nullopt;
  const QString s = gap->trimmed();
  if (s.size() != 1 || !(s[0].isPunct() || s[0].isSymbol())) return std::nullopt;
  return s[0];
}

bool hasBlank(const std::optional<QString>& gap) {
  if (!gap) return false;
  for (QChar c : *gap) {
    if (c.isSpace()) return true;
  }
  return false;
}

QChar separatorOf(const QLocale& locale) {
  // Long formats that spell out a unit after the hour ("'Klock' H.mm:ss",
  // "H-'a' 'horo' 'kaj' m:ss") still keep the plain separator between
  // minutes and seconds, so that gap is asked first.
  const auto lng = tokenize(locale.timeFormat(QLocale::LongFormat));
  const auto shrt = tokenize(locale.timeFormat(QLocale::ShortFormat));
  const std::size_t h = findField(lng, {u'H', u'h'}), m = findField(lng, {u'm'}), s = findField(lng, {u's'});
  for (const auto& gap : {gapBetween(lng, m, s), gapBetween(lng, h, m),
                          gapBetween(shrt, findField(shrt, {u'H', u'h'}), findField(shrt, {u'm'}))}) {
    if (const auto sep = separatorIn(gap)) return *sep;
  }
  return u':';
}

QString twoDigits(int v) { return QString::number(v).rightJustified(2, u'0'); }

// Marks that only steer the direction of the text around them: LRM, RLM, the
// Arabic letter mark, the embeddings and overrides, and the isolates.
bool isDirectionMark(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text with every decimal digit in ASCII (the locale's own digits, such
// as Arabic-Indic, Bengali or Myanmar ones, replaced by their values) and
// without direction marks.
QString plainDigits(const QString& text) {
  std::u32string out;
  for (const auto code : text.toUcs4()) {
    const char32_t c = static_cast<char32_t>(code);
    if (isDirectionMark(c)) continue;
    const int digit = QChar::digitValue(c);
    out.push_back(digit >= 0 && digit <= 9 ? static_cast<char32_t>(U'0' + digit) : c);
  }
  return QString::fromUcs4(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace

std::string QtClock::longTimeIn(const QLocale& locale, const LocalTime& t) {
  const auto tokens = tokenize(locale.timeFormat(QLocale::LongFormat));
  const std::size_t hour = findField(tokens, {u'H', u'h'});
  const std::size_t second = findField(tokens, {u's'});
  const std::size_t marker = findField(tokens, {u'A'});
  const QString am = locale.amText().trimmed(), pm = locale.pmText().trimmed();
  const bool twelveHour = hour != kNone && marker != kNone && tokens[hour].field == u'h' && !am.isEmpty() &&
                          !pm.isEmpty();
  const bool leadingZero = hour == kNone || tokens[hour].count >= 2;

  int h = t.hour;
  if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
  const QChar sep = separatorOf(locale);
  QString text = (leadingZero ? twoDigits(h) : QString::number(h)) + sep + twoDigits(t.minute) + sep + twoDigits(t.second);
  if (twelveHour) {
    const QString& mark = t.hour < 12 ? am : pm;
    if (marker < hour) {
      text = mark + (hasBlank(gapBetween(tokens, marker, hour)) ? QStringLiteral(" ") : QString()) + text;
    } else {
      const std::size_t last = second != kNone ? second : hour;
      text += (hasBlank(gapBetween(tokens, last, marker)) ? QStringLiteral(" ") : QString()) + mark;
    }
  }
  // The marker may carry direction marks of its own.
  return plainDigits(text).toStdString();
}

std::string QtClock::shortDateIn(const QLocale& locale, const LocalTime& t) {
  return plainDigits(locale.toString(QDate(t.year, t.month, t.day), QLocale::ShortFormat)).toStdString();
}

std::string QtClock::timeSeparatorIn(const QLocale& locale) { return QString(separatorOf(locale)).toStdString(); }

std::string QtClock::shortDate(const LocalTime& t) { return shortDateIn(QLocale(), t); }

std::string QtClock::longTime(const LocalTime& t) { return longTimeIn(QLocale(), t); }

std::string QtClock::timeSeparator() { return timeSeparatorIn(QLocale()); }

}  // namespace platform
