/*
 * Holds the day and month names of the date reader and finds a given word among them.
 * MatchDateName searches one range of slots in one row, first the listed names and then a short
 * list of extra spellings, with NameEquals and FoldName comparing byte by byte without regard to
 * case. Callers pick the row and the range, and from the slot they get back they work out the
 * month, the weekday or the half of the day. Everything here is constant, so no locking is needed.
 */
#include "metatags/DateNames.h"

#include <cstring>

// clang-format off
// Rows 1 and 4 both hold the English names.
#define ZV_ENGLISH_NAMES \
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", \
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December", \
    "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", \
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", \
    "AM", "PM"

// Each row must give all 40 names in slot order: 12 short months, 12 months, 7 short days, 7 days,
// then the two half-day markers. A name left out would shift the later ones and leave a null
// pointer at the end, which NameEquals would pass to strlen. Accented letters are octal escapes
// because those end after three digits; in a hexadecimal one the letters "bad" of "s\341bado"
// would be read as further digits.
const DateNameRow DateNameTable[kDateNameRowCount] = {
    {"English", {ZV_ENGLISH_NAMES}},
    {"Danish",
     {"Jan", "Feb", "Mar", "Apr", "Maj", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
      "Januar", "Februar", "Marts", "April", "Maj", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember",
      "Man", "Tir", "Ons", "Tor", "Fre", "L\370r", "S\370n",
      "Mandag", "Tirsdag", "Onsdag", "Torsdag", "Fredag", "L\370rdag", "S\370ndag",
      "AM", "PM"}},
    {"German",
     {"Jan", "Feb", "M\344r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez",
      "Januar", "Februar", "M\344rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember",
      "Mo", "Di", "Mi", "Do", "Fr", "Sa", "So",
      "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag",
      "AM", "PM"}},
    {"English", {ZV_ENGLISH_NAMES}},
    {"Spanish",
     {"Eno", "Fbro", "Mzo", "Ab", "May", "Jun", "Jul", "Agto", "Sbre", "Obre", "Nbre", "Dbre",
      "Enero", "Febrero", "Marzo", "Abril", "Mayo", "Junio", "Julio", "Agosto", "Septiembre", "Octubre", "Noviembre", "Diciembre",
      "lun", "mar", "mi\351", "jue", "vie", "s\341b", "dom",
      "lunes", "martes", "mi\351rcoles", "jueves", "viernes", "s\341bado", "domingo",
      "AM", "PM"}},
    {"Finnish",
     {"tammi", "helmi", "maalis", "huhti", "touko", "kes\344", "hein\344", "elo", "syys", "loka", "marras", "joulu",
      "tammikuu", "helmikuu", "maaliskuu", "huhtikuu", "toukokuu", "kes\344kuu", "hein\344kuu", "elokuu", "syyskuu", "lokakuu", "marraskuu", "joulukuu",
      "ma", "ti", "ke", "to", "pe", "la", "su",
      "maanantai", "tiistai", "keskiviikko", "torstai", "perjantai", "lauantai", "sunnuntai",
      "AM", "PM"}},
    {"French",
     {"jan", "f\351v", "mars", "avr", "mai", "juin", "juil", "ao\373t", "sep", "oct", "nov", "d\351c",
      "janvier", "f\351vrier", "mars", "avril", "mai", "juin", "juillet", "ao\373t", "septembre", "octobre", "novembre", "d\351cembre",
      "lun", "mar", "mer", "jeu", "ven", "sam", "dim",
      "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche",
      "AM", "PM"}},
    {"Icelandic",
     {"Jan", "Feb", "Mar", "Apr", "Ma\355", "J\372n", "J\372l", "\301g\372", "Sep", "Okt", "N\363v", "Des",
      "Jan\372ar", "Febr\372ar", "Mars", "Apr\355l", "Ma\355", "J\372n\355", "J\372l\355", "\301g\372st", "September", "Okt\363ber", "N\363vember", "Desember",
      "M\341n", "\336ri", "Mi\360", "Fim", "F\366s", "Lau", "Sun",
      "M\341nudagur", "\336ri\360judagur", "Mi\360vikudagur", "Fimmtudagur", "F\366studagur", "Laugardagur", "Sunnudagur",
      "AM", "PM"}},
    {"Italian",
     {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic",
      "gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre",
      "lun", "mar", "mer", "gio", "ven", "sab", "dom",
      "luned\354", "marted\354", "mercoled\354", "gioved\354", "venerd\354", "sabato", "domenica",
      "AM", "PM"}},
    {"Dutch",
     {"Jan", "Feb", "Mrt", "Apr", "Mei", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dec",
      "Januari", "Februari", "Maart", "April", "Mei", "Juni", "Juli", "Augustus", "September", "Oktober", "November", "December",
      "Ma", "Di", "Wo", "Do", "Vr", "Za", "Zo",
      "Maandag", "Dinsdag", "Woensdag", "Donderdag", "Vrijdag", "Zaterdag", "Zondag",
      "AM", "PM"}},
    {"Norwegian",
     {"jan", "feb", "mar", "apr", "mai", "jun", "jul", "aug", "sept", "okt", "nov", "des",
      "januar", "februar", "mars", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "desember",
      "ma", "ti", "on", "to", "fr", "l\370", "s\370",
      "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "l\370rdag", "s\370ndag",
      "AM", "PM"}},
    {"Portuguese",
     {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez",
      "janeiro", "fevereiro", "mar\347o", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro",
      "seg", "ter", "qua", "qui", "sex", "s\341b", "dom",
      "segunda-feira", "ter\347ai-feira", "quarta-feira", "quinta-feira", "sexta-feira", "s\341bado", "domingo",
      "AM", "PM"}},
    {"Swedish",
     {"jan", "feb", "mar", "apr", "maj", "jun", "jul", "aug", "sep", "okt", "nov", "dec",
      "januari", "februari", "mars", "april", "maj", "juni", "juli", "augusti", "september", "oktober", "november", "december",
      "m\345n", "tis", "ons", "tor", "fre", "l\366r", "s\366n",
      "m\345ndag", "tisdag", "onsdag", "torsdag", "fredag", "l\366rdag", "s\366ndag",
      "FM", "EM"}},
};
#undef ZV_ENGLISH_NAMES
// clang-format on

namespace {

// Spellings accepted beside a row's listed name: the Danish row lists the
// German "Dez"/"Dezember" for December and the Portuguese row a misspelt
// Tuesday; pages written with the correct words must be read as well.
struct AlternateName {
    // Counts from 0, as the table's index does, so 1 is Danish and 11 is Portuguese. Inserting a
    // row before these means changing the numbers here.
    int row;
    // Position in the whole row, not within its kind: the three entries below stand for slots 11,
    // 23 and 32.
    int slot;
    const char* name;
};

const AlternateName kAlternateNames[] = {
    {1, kDateNameMonthAbbreviations + 11, "Dec"},
    {1, kDateNameMonths + 11, "December"},
    {11, kDateNameDays + 1, "ter\347a-feira"},
};

// Lower case of a Latin-1 byte: ASCII capitals and the capitals 0xC0 to
// 0xDE (the multiplication sign 0xD7 is no letter).
unsigned char FoldName(unsigned char c)
{
    // Done by hand instead of with tolower, so that the result does not depend on the process's
    // locale.
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    // In Latin-1 these capitals also lie 32 below their small letters: 0xD8 becomes 0xF8, the byte
    // written as \370 in the table. 0xDF is outside the range because it is already a small
    // letter.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    return c;
}

// The word is a piece of a longer text and has no final zero, so its length is given. Comparing
// lengths first keeps the loop inside both texts and stops "Mar" from matching "March".
bool NameEquals(const char* word, size_t length, const char* name)
{
    if (std::strlen(name) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (FoldName(static_cast<unsigned char>(word[i])) !=
            FoldName(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

}  // namespace

// Writes *slot only when it returns true, so a caller can preset it to mark "not found". The row
// is checked here, but first is used as an index as it comes and must not be negative.
bool MatchDateName(int row, int first, int count, const char* word, size_t length, int* slot)
{
    if (row < 0 || row >= kDateNameRowCount || word == nullptr)
        return false;
    // The lowest slot wins. English "May" is both a short and a full name, in slots 4 and 16, and
    // gives 4; both leave 4 when divided by 12, so the month is the same. The second bound keeps a
    // range that is too long inside the row.
    for (int i = first; i < first + count && i < kDateNamesPerRow; ++i) {
        if (NameEquals(word, length, DateNameTable[row].names[i])) {
            *slot = i;
            return true;
        }
    }
    // Extra spellings are tried only after the listed names and must lie in the requested range
    // too, so a search for months cannot return a day. Danish "Dec" gives slot 11, the same as the
    // listed "Dez".
    for (const AlternateName& alternate : kAlternateNames) {
        if (alternate.row == row && alternate.slot >= first && alternate.slot < first + count &&
            NameEquals(word, length, alternate.name)) {
            *slot = alternate.slot;
            return true;
        }
    }
    return false;
}
