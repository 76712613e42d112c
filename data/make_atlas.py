#!/usr/bin/python3
"""Builds Orbiscape's city database, Atlas.db, from the GeoNames cities shipped
in Debian's libgeonames0 and the system's time-zone database.

The city data is GeoNames' (geonames.org), licensed CC BY 4.0.

Table `cities`, 15 columns in this order (the first 13 are the city record's
and are read by position):
  id, city, country, lat, lon, gmt_offset, std_zone, dst_zone,
  dst_start, dst_end, dst_shift, station, favorite, city_folded, country_folded

* city and country: UTF-8, at most 31 bytes (the width of the city record),
  an apostrophe stored as '_'; (city, country) is unique so that a favourite
  stored by name names exactly one row.
* lat, lon: packed angles, bits 0-7 seconds, 8-15 minutes, 16-23 degrees,
  bit 31 South/West, kept as the signed 32-bit value.
* gmt_offset, zone abbreviations, daylight rules and shift: from the POSIX TZ
  string at the end of /usr/share/zoneinfo/<zone> (TZif version 2 and later).
* station: NULL (no weather stations in the source); favorite: 'N'.
* city_folded, country_folded: the search forms of the two names (fold_name),
  which the program's prefix search matches, so that "Sao Paulo", "Zur" and
  "Quebec" find São Paulo, Zürich and Québec. The program folds what is typed
  with the same rule, from the table this script writes with --fold-table.

Rows go in by falling population, so where names tie, the larger city comes
first in the database's own order.
"""

import argparse
import os
import re
import sqlite3
import struct
import sys
import unicodedata

NAME_BYTES = 31          # city and country fields hold 31 bytes and a NUL
ZONEINFO = '/usr/share/zoneinfo'

# Capitals that the GeoNames selection in libgeonames lacks (positions, zones and
# populations as GeoNames gives them; geonames.org ids in the comments).
EXTRA_CITIES = [
    # country code, country, city, zone, population, lat, lon
    ('SG', 'Singapore', 'Singapore', 'Asia/Singapore', 5638700, 1.28967, 103.85007),    # 1880252
    ('MR', 'Mauritania', 'Nouakchott', 'Africa/Nouakchott', 661400, 18.08581, -15.9785),  # 2377450
    ('VA', 'Vatican City', 'Vatican City', 'Europe/Vatican', 829, 41.90236, 12.45332),  # 6691831
    ('GI', 'Gibraltar', 'Gibraltar', 'Europe/Gibraltar', 26544, 36.14474, -5.35257),    # 2411585
    ('AW', 'Aruba', 'Oranjestad', 'America/Aruba', 29998, 12.52398, -70.02703),         # 3577154
    ('CW', 'Curacao', 'Willemstad', 'America/Curacao', 125000, 12.1084, -68.93354),     # 3513090
    ('SX', 'Sint Maarten', 'Philipsburg', 'America/Lower_Princes', 1327, 18.026, -63.04582),  # 3513392
    ('VG', 'British Virgin Islands', 'Road Town', 'America/Tortola', 8449, 18.42693, -64.62079),  # 3577430
    ('TC', 'Turks and Caicos Islands', 'Cockburn Town', 'America/Grand_Turk', 3720, 21.46122, -71.14188),  # 3576994
    ('NU', 'Niue', 'Alofi', 'Pacific/Niue', 624, -19.05951, -169.92086),                # 4036284
    ('CX', 'Christmas Island', 'Flying Fish Cove', 'Indian/Christmas', 500, -10.42172, 105.67912),  # 2078127
    ('CC', 'Cocos Islands', 'West Island', 'Indian/Cocos', 120, -12.15681, 96.82251),   # 7304591
    ('PN', 'Pitcairn Islands', 'Adamstown', 'Pacific/Pitcairn', 46, -25.06597, -130.10147),  # 4030723
]

# Names the selection gives in a form that is out of date or too long for the record.
RENAMED_CITIES = {
    ('KZ', 'Nur-Sultan'): 'Astana',  # renamed back in 2022
    ('AE', 'Abu Dhabi Island and Internal Islands City'): 'Abu Dhabi',
    ('NR', 'Yaren District'): 'Yaren',
}

# The capital of every member and observer state of the United Nations, and of Kosovo and
# Taiwan, by country code; the build fails when one is missing.
CAPITALS = {
    'AF': 'Kabul', 'AL': 'Tirana', 'DZ': 'Algiers', 'AD': 'Andorra la Vella', 'AO': 'Luanda',
    'AG': "St John's", 'AR': 'Buenos Aires', 'AM': 'Yerevan', 'AU': 'Canberra', 'AT': 'Vienna',
    'AZ': 'Baku', 'BS': 'Nassau', 'BH': 'Manama', 'BD': 'Dhaka', 'BB': 'Bridgetown',
    'BY': 'Minsk', 'BE': 'Brussels', 'BZ': 'Belmopan', 'BJ': 'Porto-Novo', 'BT': 'Thimphu',
    'BO': 'Sucre', 'BA': 'Sarajevo', 'BW': 'Gaborone', 'BR': 'Brasília',
    'BN': 'Bandar Seri Begawan', 'BG': 'Sofia', 'BF': 'Ouagadougou', 'BI': 'Gitega',
    'CV': 'Praia', 'KH': 'Phnom Penh', 'CM': 'Yaoundé', 'CA': 'Ottawa', 'CF': 'Bangui',
    'TD': "N'Djamena", 'CL': 'Santiago', 'CN': 'Beijing', 'CO': 'Bogotá', 'KM': 'Moroni',
    'CG': 'Brazzaville', 'CD': 'Kinshasa', 'CR': 'San José', 'CI': 'Yamoussoukro',
    'HR': 'Zagreb', 'CU': 'Havana', 'CY': 'Nicosia', 'CZ': 'Prague', 'DK': 'Copenhagen',
    'DJ': 'Djibouti', 'DM': 'Roseau', 'DO': 'Santo Domingo', 'EC': 'Quito', 'EG': 'Cairo',
    'SV': 'San Salvador', 'GQ': 'Malabo', 'ER': 'Asmara', 'EE': 'Tallinn', 'SZ': 'Mbabane',
    'ET': 'Addis Ababa', 'FJ': 'Suva', 'FI': 'Helsinki', 'FR': 'Paris', 'GA': 'Libreville',
    'GM': 'Banjul', 'GE': 'Tbilisi', 'DE': 'Berlin', 'GH': 'Accra', 'GR': 'Athens',
    'GD': "St. George's", 'GT': 'Guatemala City', 'GN': 'Conakry', 'GW': 'Bissau',
    'GY': 'Georgetown', 'HT': 'Port-au-Prince', 'HN': 'Tegucigalpa', 'HU': 'Budapest',
    'IS': 'Reykjavik', 'IN': 'New Delhi', 'ID': 'Jakarta', 'IR': 'Tehran', 'IQ': 'Baghdad',
    'IE': 'Dublin', 'IL': 'Jerusalem', 'IT': 'Rome', 'JM': 'Kingston', 'JP': 'Tokyo',
    'JO': 'Amman', 'KZ': 'Astana', 'KE': 'Nairobi', 'KI': 'Tarawa', 'KP': 'Pyongyang',
    'KR': 'Seoul', 'KW': 'Kuwait City', 'KG': 'Bishkek', 'LA': 'Vientiane', 'LV': 'Riga',
    'LB': 'Beirut', 'LS': 'Maseru', 'LR': 'Monrovia', 'LY': 'Tripoli', 'LI': 'Vaduz',
    'LT': 'Vilnius', 'LU': 'Luxembourg', 'MG': 'Antananarivo', 'MW': 'Lilongwe',
    'MY': 'Kuala Lumpur', 'MV': 'Malé', 'ML': 'Bamako', 'MT': 'Valletta', 'MH': 'Majuro',
    'MR': 'Nouakchott', 'MU': 'Port Louis', 'MX': 'Mexico City', 'FM': 'Palikir',
    'MD': 'Chișinău', 'MC': 'Monaco', 'MN': 'Ulaanbaatar', 'ME': 'Podgorica', 'MA': 'Rabat',
    'MZ': 'Maputo', 'MM': 'Nay Pyi Taw', 'NA': 'Windhoek', 'NR': 'Yaren', 'NP': 'Kathmandu',
    'NL': 'Amsterdam', 'NZ': 'Wellington', 'NI': 'Managua', 'NE': 'Niamey', 'NG': 'Abuja',
    'MK': 'Skopje', 'NO': 'Oslo', 'OM': 'Muscat', 'PK': 'Islamabad', 'PW': 'Ngerulmud',
    'PA': 'Panama City', 'PG': 'Port Moresby', 'PY': 'Asunción', 'PE': 'Lima',
    'PH': 'Manila', 'PL': 'Warsaw', 'PT': 'Lisbon', 'QA': 'Doha', 'RO': 'Bucharest',
    'RU': 'Moscow', 'RW': 'Kigali', 'KN': 'Basseterre', 'LC': 'Castries', 'VC': 'Kingstown',
    'WS': 'Apia', 'SM': 'San Marino', 'ST': 'São Tomé', 'SA': 'Riyadh', 'SN': 'Dakar',
    'RS': 'Belgrade', 'SC': 'Victoria', 'SL': 'Freetown', 'SG': 'Singapore',
    'SK': 'Bratislava', 'SI': 'Ljubljana', 'SB': 'Honiara', 'SO': 'Mogadishu',
    'ZA': 'Pretoria', 'SS': 'Juba', 'ES': 'Madrid', 'LK': 'Sri Jayewardenepura Kotte',
    'SD': 'Khartoum', 'SR': 'Paramaribo', 'SE': 'Stockholm', 'CH': 'Bern', 'SY': 'Damascus',
    'TJ': 'Dushanbe', 'TZ': 'Dodoma', 'TH': 'Bangkok', 'TL': 'Dili', 'TG': 'Lomé',
    'TO': "Nuku'alofa", 'TT': 'Port of Spain', 'TN': 'Tunis', 'TR': 'Ankara',
    'TM': 'Ashgabat', 'TV': 'Funafuti', 'UG': 'Kampala', 'UA': 'Kyiv', 'AE': 'Abu Dhabi',
    'GB': 'London', 'US': 'Washington D.C.', 'UY': 'Montevideo', 'UZ': 'Tashkent',
    'VU': 'Port Vila', 'VA': 'Vatican City', 'VE': 'Caracas', 'VN': 'Hanoi', 'YE': 'Sanaa',
    'ZM': 'Lusaka', 'ZW': 'Harare', 'PS': 'Ramallah', 'XK': 'Pristina', 'TW': 'Taipei',
}


# --------------------------------------------------------------------------
# The GeoNames cities: a serialised GVariant array of
# (geonameid, name, admin1 code, admin1 name, country code, country name,
#  zone, population, latitude, longitude), type a(sssssssudd).

def _offset_size(size):
    """Width of a GVariant framing offset in a container of `size` bytes."""
    if size <= 0xFF:
        return 1
    if size <= 0xFFFF:
        return 2
    if size <= 0xFFFFFFFF:
        return 4
    return 8


def _read_offset(buf, pos, width):
    return int.from_bytes(buf[pos:pos + width], 'little')


def _align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def parse_cities(buf):
    """The cities of a serialised a(sssssssudd) as dicts."""
    size = len(buf)
    if size == 0:
        return []
    width = _offset_size(size)
    table = _read_offset(buf, size - width, width)
    if table > size or (size - table) % width:
        raise ValueError('not a GVariant array: bad framing table')
    cities = []
    start = 0
    for i in range((size - table) // width):
        end = _read_offset(buf, table + i * width, width)
        if not start <= end <= table:
            raise ValueError('element %d lies outside the array' % i)
        element = buf[start:end]
        esize = len(element)
        ewidth = _offset_size(esize)
        strings, pos = [], 0
        for k in range(7):
            send = _read_offset(element, esize - (k + 1) * ewidth, ewidth)
            if not pos < send <= esize or element[send - 1] != 0:
                raise ValueError('element %d: bad string %d' % (i, k))
            strings.append(element[pos:send - 1].decode('utf-8'))
            pos = send
        pos = _align(pos, 4)
        (population,) = struct.unpack_from('<I', element, pos)
        pos = _align(pos + 4, 8)
        latitude, longitude = struct.unpack_from('<dd', element, pos)
        cities.append({
            'id': strings[0], 'name': strings[1], 'admin1': strings[3],
            'country_code': strings[4], 'country': strings[5], 'zone': strings[6],
            'population': population, 'lat': latitude, 'lon': longitude,
        })
        start = _align(end, 8)
    return cities


# --------------------------------------------------------------------------
# Packed angles

def pack_angle(degrees, limit):
    """Degrees (negative South/West) as the packed angle, a signed 32-bit value,
    rounded to the nearest second."""
    if not -limit <= degrees <= limit:
        raise ValueError('angle %r beyond %d degrees' % (degrees, limit))
    total = int(round(abs(degrees) * 3600))
    d, rest = divmod(total, 3600)
    m, s = divmod(rest, 60)
    value = d << 16 | m << 8 | s
    if degrees < 0 and total:
        value |= 0x80000000
    return value - (1 << 32) if value & 0x80000000 else value


# --------------------------------------------------------------------------
# Daylight-saving rules

KIND_FIXED_DAY, KIND_WEEKDAY = 0, 1
DAYS_IN_MONTH = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)  # a common year


def encode_rule(kind, month, hour, minute, day=0, ordinal=0, weekday=0, day_bound=0):
    """The 32-bit rule: bits 0-2 kind, 9-12 month, 13-17 hour, 18-23 minute;
    fixed day: 3-7 day of month; weekday rule: 3-5 ordinal (5 last),
    6-8 weekday (1 Sunday), 24-28 lower bound of the day of month minus 1."""
    if not (1 <= month <= 12 and 0 <= hour <= 23 and 0 <= minute <= 59):
        raise ValueError('rule out of range')
    value = kind | month << 9 | hour << 13 | minute << 18
    if kind == KIND_FIXED_DAY:
        if not 1 <= day <= 31:
            raise ValueError('fixed day out of range')
        return value | day << 3
    if not (1 <= ordinal <= 5 and 1 <= weekday <= 7 and 0 <= day_bound <= 31):
        raise ValueError('weekday rule out of range')
    return value | ordinal << 3 | weekday << 6 | day_bound << 24


def _parse_time(text):
    """POSIX TZ time "[+-]hh[:mm[:ss]]" in seconds."""
    m = re.fullmatch(r'([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?', text)
    if not m:
        raise ValueError('bad time %r' % text)
    seconds = int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60 + int(m.group(4) or 0)
    return -seconds if m.group(1) == '-' else seconds


def rule_from_posix(text):
    """One transition of a POSIX TZ string ("M3.5.0/1", "J60/2", "59") as the
    32-bit rule. The transition time is local wall-clock time, as in the rule.

    "Mm.w.d" is the w-th (5 = last) weekday d (0 = Sunday) of month m, which is
    a weekday rule directly. Times outside 0-24 h (e.g. "M3.5.0/-1", the
    Saturday 23:00 before the last Sunday) move the weekday and the window of
    days it may fall on; the rule then names the first such weekday on or after
    the window's first day. Julian days ("Jn", "n") become fixed days of a
    common year.
    """
    date, _, time = text.partition('/')
    seconds = _parse_time(time) if time else 7200
    days, seconds = divmod(seconds, 86400)
    hour, minute = seconds // 3600, seconds % 3600 // 60
    m = re.fullmatch(r'M(\d{1,2})\.(\d)\.(\d)', date)
    if m:
        month, week, weekday = (int(g) for g in m.groups())
        if not (1 <= month <= 12 and 1 <= week <= 5 and 0 <= weekday <= 6):
            raise ValueError('bad rule %r' % text)
        if days == 0:
            return encode_rule(KIND_WEEKDAY, month, hour, minute,
                               ordinal=week, weekday=weekday + 1)
        first = 7 * (week - 1) + 1 if week < 5 else DAYS_IN_MONTH[month - 1] - 6
        first += days
        if not 1 <= first <= 32:
            raise ValueError('rule %r leaves its month' % text)
        return encode_rule(KIND_WEEKDAY, month, hour, minute, ordinal=1,
                           weekday=(weekday + days) % 7 + 1, day_bound=first - 1)
    m = re.fullmatch(r'(J?)(\d{1,3})', date)
    if m:
        n = int(m.group(2))
        # Jn counts 1..365 without 29 February; n counts 0..365 with it (taken
        # here as a common year).
        day_of_year = (n - 1 if m.group(1) else n) + days
        if not 0 <= day_of_year <= 364:
            raise ValueError('bad rule %r' % text)
        month = 0
        while day_of_year >= DAYS_IN_MONTH[month]:
            day_of_year -= DAYS_IN_MONTH[month]
            month += 1
        return encode_rule(KIND_FIXED_DAY, month + 1, hour, minute, day=day_of_year + 1)
    raise ValueError('bad rule %r' % text)


_NAME = r'(<[^>]*>|[A-Za-z]{3,})'
_OFFSET = r'([+-]?\d{1,2}(?::\d{1,2}){0,2})'
_POSIX_TZ = re.compile(_NAME + _OFFSET + r'(?:' + _NAME + _OFFSET + r'?(?:,([^,]+),([^,]+))?)?')


def zone_fields(posix):
    """(gmt_offset, std_zone, dst_zone, dst_start, dst_end, dst_shift) of a
    POSIX TZ string such as "GMT0BST,M3.5.0/1,M10.5.0".

    POSIX offsets count west positive; the atlas counts east positive. A zone
    whose daylight time lies behind its standard time (Europe/Dublin:
    "IST-1GMT0,M10.5.0,M3.5.0/1") is turned around, so the shift is always
    positive and the rules name the summer period.
    """
    m = _POSIX_TZ.fullmatch(posix)
    if not m:
        raise ValueError('unsupported TZ string %r' % posix)
    std_name, std_off, dst_name, dst_off, start, end = m.groups()
    std_name, gmt_offset = std_name.strip('<>'), -_parse_time(std_off)
    if not dst_name:
        return gmt_offset, std_name, '', 0, 0, 0
    dst_name = dst_name.strip('<>')
    dst_offset = -_parse_time(dst_off) if dst_off else gmt_offset + 3600
    if not start or not end:
        raise ValueError('TZ string %r has daylight time without rules' % posix)
    shift = dst_offset - gmt_offset
    if shift < 0:
        std_name, dst_name = dst_name, std_name
        gmt_offset, shift = dst_offset, -shift
        start, end = end, start
    return gmt_offset, std_name, dst_name, rule_from_posix(start), rule_from_posix(end), shift


def posix_footer(zone, zoneinfo=ZONEINFO):
    """The POSIX TZ string at the end of a TZif file (version 2 and later)."""
    if not re.fullmatch(r'[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*', zone):
        raise ValueError('bad zone name %r' % zone)
    with open(os.path.join(zoneinfo, zone), 'rb') as f:
        data = f.read()
    if not data.startswith(b'TZif') or data[4:5] < b'2' or not data.endswith(b'\n'):
        raise ValueError('%s: no POSIX TZ footer' % zone)
    footer = data[:-1].rsplit(b'\n', 1)[-1]
    return footer.decode('ascii')


# --------------------------------------------------------------------------
# Names

def fit_name(name):
    """`name` cut to NAME_BYTES of UTF-8 at a character boundary."""
    name = unicodedata.normalize('NFC', name).strip()
    data = name.encode('utf-8')
    if len(data) <= NAME_BYTES:
        return name
    return data[:NAME_BYTES].decode('utf-8', 'ignore').rstrip(' ,-(')


def stored_name(name):
    """The stored form: an apostrophe becomes '_'."""
    return name.replace("'", '_')


# --------------------------------------------------------------------------
# Search forms

# Latin letters whose decomposition holds no ASCII letter, as they are written without
# their marks.
FOLD_SPECIAL = {
    'ß': 'ss', 'ẞ': 'ss', 'Æ': 'ae', 'æ': 'ae', 'Œ': 'oe', 'œ': 'oe', 'Ø': 'o', 'ø': 'o',
    'Ł': 'l', 'ł': 'l', 'Đ': 'd', 'đ': 'd', 'Ð': 'd', 'ð': 'd', 'Þ': 'th', 'þ': 'th',
    'ı': 'i', 'Ħ': 'h', 'ħ': 'h', 'Ŧ': 't', 'ŧ': 't', 'Ŋ': 'n', 'ŋ': 'n', 'ĸ': 'k',
    'ſ': 's', 'Ə': 'e', 'ə': 'e', 'Ǝ': 'e', 'ǝ': 'e', 'Ɨ': 'i', 'ɨ': 'i',
}
# The blocks whose letters lose their marks: Latin-1 Supplement to Latin Extended-B, and
# Latin Extended Additional (Vietnamese and others).
FOLD_BLOCKS = ((0x00C0, 0x024F), (0x1E00, 0x1EFF))
COMBINING_MARKS = (0x0300, 0x036F)
# Marks that stand for an apostrophe in names ("Nuku’alofa", "Hawaiʻi").
APOSTROPHES = '\u2018\u2019\u02bb\u02bc'


def _folded_letters():
    """{code point: search form} of every letter that folding changes besides A-Z: those
    of FOLD_SPECIAL, and those of FOLD_BLOCKS whose decomposition is ASCII letters and
    marks (in lower case, without the marks)."""
    folded = {ord(ch): form for ch, form in FOLD_SPECIAL.items()}
    for lo, hi in FOLD_BLOCKS:
        for cp in range(lo, hi + 1):
            if cp in folded:
                continue
            decomposed = unicodedata.normalize('NFKD', chr(cp))
            base = ''.join(c for c in decomposed if not unicodedata.combining(c))
            if base and base.isascii() and base.isalpha():
                folded[cp] = base.lower()
    return folded


FOLDED_LETTERS = _folded_letters()


def fold_name(name):
    """The search form of a name: ASCII letters in lower case, the letters of
    FOLDED_LETTERS by their forms, combining marks left out, an apostrophe for its
    look-alikes; every other character as it is."""
    out = []
    for ch in name:
        cp = ord(ch)
        if 'A' <= ch <= 'Z':
            out.append(ch.lower())
        elif COMBINING_MARKS[0] <= cp <= COMBINING_MARKS[1]:
            continue
        elif ch in APOSTROPHES:
            out.append("'")
        else:
            out.append(FOLDED_LETTERS.get(cp, ch))
    return ''.join(out)


def fold_table_source():
    """FOLDED_LETTERS as the program's C++ table (src/atlas/name_fold_table.inc), by
    code point."""
    lines = ['// The search form of each letter that folding changes besides A-Z: code point, letters.',
             '// Written by `data/make_atlas.py --fold-table` (FOLDED_LETTERS there).']
    lines += ['{0x%04X, "%s"},' % (cp, FOLDED_LETTERS[cp]) for cp in sorted(FOLDED_LETTERS)]
    return '\n'.join(lines) + '\n'


def unique_rows(cities):
    """Gives every (city, country) one row, largest first: where several cities
    of one country share a name, the largest keeps it and the others get their
    admin1 name in brackets where that fits; the smaller of any cities still
    alike are left out."""
    cities = sorted(cities, key=lambda c: (-c['population'], c['id']))
    for c in cities:
        c['city'], c['country_name'] = fit_name(c['name']), fit_name(c['country'])
    kept, taken = [], set()
    for c in cities:
        name = c['city']
        if (name, c['country_name']) in taken and c['admin1']:
            longer = '%s (%s)' % (name, c['admin1'])
            if len(longer.encode('utf-8')) <= NAME_BYTES:
                name = longer
        key = (name, c['country_name'])
        if key in taken:
            continue
        taken.add(key)
        c['city'] = name
        kept.append(c)
    return kept


# --------------------------------------------------------------------------
# The database

SCHEMA = '''create table cities (
  id integer primary key,
  city text not null,
  country text not null,
  lat integer not null,
  lon integer not null,
  gmt_offset integer not null,
  std_zone text,
  dst_zone text,
  dst_start integer not null,
  dst_end integer not null,
  dst_shift integer not null,
  station text,
  favorite text not null default 'N',
  city_folded text not null,
  country_folded text not null
)'''


def build_rows(cities, zoneinfo=ZONEINFO):
    """The table's rows; ValueError when a capital of CAPITALS is missing."""
    kept = unique_rows(cities)
    missing = missing_capitals(kept)
    if missing:
        raise ValueError('capitals missing: %r' % missing)
    zones = {}
    rows = []
    for c in kept:
        zone = c['zone']
        if zone not in zones:
            zones[zone] = zone_fields(posix_footer(zone, zoneinfo))
        gmt, std, dst, start, end, shift = zones[zone]
        rows.append((len(rows) + 1, stored_name(c['city']), stored_name(c['country_name']),
                     pack_angle(c['lat'], 90), pack_angle(c['lon'], 180),
                     gmt, std, dst, start, end, shift, None, 'N',
                     stored_name(fold_name(c['city'])), stored_name(fold_name(c['country_name']))))
    return rows


def write_database(path, rows):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    try:
        db.execute(SCHEMA)
        db.executemany('insert into cities values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)', rows)
        db.commit()
        db.execute('vacuum')
    finally:
        db.close()


def missing_capitals(cities):
    """The (country code, capital) pairs of CAPITALS without a row among `cities`."""
    have = {(c['country_code'], c['city']) for c in cities}
    return sorted((cc, name) for cc, name in CAPITALS.items()
                  if (cc, unicodedata.normalize('NFC', name)) not in have)


def check_database(path):
    db = sqlite3.connect(path)
    try:
        count = db.execute('select count(*) from cities').fetchone()[0]
        columns = [r[1] for r in db.execute('pragma table_info(cities)')]
    finally:
        db.close()
    if columns != ['id', 'city', 'country', 'lat', 'lon', 'gmt_offset', 'std_zone', 'dst_zone',
                   'dst_start', 'dst_end', 'dst_shift', 'station', 'favorite', 'city_folded',
                   'country_folded']:
        raise ValueError('unexpected columns %r' % columns)
    return count


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('cities', nargs='?', help='cities.compiled extracted from libgeonames')
    parser.add_argument('database', nargs='?', help='the Atlas.db to write')
    parser.add_argument('--zoneinfo', default=ZONEINFO)
    parser.add_argument('--fold-table', action='store_true',
                        help="print the program's table of folded letters instead")
    args = parser.parse_args(argv)
    if args.fold_table:
        sys.stdout.write(fold_table_source())
        return 0
    if not args.cities or not args.database:
        parser.error('the cities file and the database are required')

    with open(args.cities, 'rb') as f:
        cities = parse_cities(f.read())
    for code, country, city, zone, population, lat, lon in EXTRA_CITIES:
        cities.append({'id': 'extra-' + city, 'name': city, 'admin1': '', 'country_code': code,
                       'country': country, 'zone': zone, 'population': population,
                       'lat': lat, 'lon': lon})
    for c in cities:
        c['name'] = RENAMED_CITIES.get((c['country_code'], c['name']), c['name'])
    rows = build_rows(cities, args.zoneinfo)
    part = args.database + '.part'
    try:
        write_database(part, rows)
        count = check_database(part)
        os.replace(part, args.database)
    finally:
        if os.path.exists(part):
            os.remove(part)
    print('make_atlas: %d cities from %d in the source' % (count, len(cities)), file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main())
