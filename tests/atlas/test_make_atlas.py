#!/usr/bin/python3
"""Checks of data/make_atlas.py: the time-zone mapping from POSIX TZ strings to the
atlas's offsets and daylight-saving rules, the packed angles and the names."""

import os
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'data'))
import make_atlas  # noqa: E402


def decode_rule(value):
    """The fields of a rule: (kind, month, hour, minute, ordinal or day, weekday, first day)."""
    kind = value & 7
    month, hour, minute = value >> 9 & 15, value >> 13 & 31, value >> 18 & 63
    if kind == 1:
        return (kind, month, hour, minute, value >> 3 & 7, value >> 6 & 7, (value >> 24 & 31) + 1)
    return (kind, month, hour, minute, value >> 3 & 31, 0, 0)


class RealZones(unittest.TestCase):
    """Zones of the installed tzdata, against the laws that set their clocks."""

    CASES = [
        # zone, (gmt_offset, std, dst, start, end, shift)
        # UK Summer Time Order 2002 (EU Directive 2000/84/EC): last Sunday of March 01:00 GMT
        # to last Sunday of October 01:00 GMT (02:00 BST); also the built-in London record.
        ('Europe/London', (0, 'GMT', 'BST', 0x2669, 0x5469, 3600)),
        # US Energy Policy Act of 2005, s. 110: second Sunday of March 02:00 to first Sunday
        # of November 02:00.
        ('America/New_York', (-18000, 'EST', 'EDT', 0x4651, 0x5649, 3600)),
        # NSW Standard Time Act 1987 as amended 2007: first Sunday of October 02:00 to first
        # Sunday of April 03:00 (southern hemisphere: the start month follows the end month).
        ('Australia/Sydney', (36000, 'AEST', 'AEDT', 0x5449, 0x6849, 3600)),
        # Japan keeps no daylight saving time.
        ('Asia/Tokyo', (32400, 'JST', '', 0, 0, 0)),
    ]

    def test_zones(self):
        for zone, expected in self.CASES:
            with self.subTest(zone=zone):
                self.assertEqual(make_atlas.zone_fields(make_atlas.posix_footer(zone)), expected)

    def test_rule_fields(self):
        # Last (5) Sunday (1) of March (3) at 01:00, from the 1st.
        self.assertEqual(decode_rule(0x2669), (1, 3, 1, 0, 5, 1, 1))
        # Second Sunday of March at 02:00; first Sunday of April at 03:00.
        self.assertEqual(decode_rule(0x4651), (1, 3, 2, 0, 2, 1, 1))
        self.assertEqual(decode_rule(0x6849), (1, 4, 3, 0, 1, 1, 1))

    def test_not_a_zone(self):
        for zone in ('../../etc/passwd', 'Europe/Nowhere'):
            with self.subTest(zone=zone), self.assertRaises((ValueError, OSError)):
                make_atlas.posix_footer(zone)


class PosixStrings(unittest.TestCase):
    """TZ strings of the forms the zone database uses (examples from tzdata 2025b)."""

    def test_zone_fields(self):
        cases = [
            # Europe/Dublin keeps "winter time" as its daylight time: turned around, it reads
            # like London with IST as the summer name.
            ('IST-1GMT0,M10.5.0,M3.5.0/1', (0, 'GMT', 'IST', 0x2669, 0x5469, 3600)),
            # Half- and quarter-hour offsets, numeric names without the brackets.
            ('IST-5:30', (19800, 'IST', '', 0, 0, 0)),
            ('<+0545>-5:45', (20700, '+0545', '', 0, 0, 0)),
            ('NST3:30NDT,M3.2.0,M11.1.0', (-12600, 'NST', 'NDT', 0x4651, 0x5649, 3600)),
            # An explicit daylight offset.
            ('<+1030>-10:30<+11>-11,M10.1.0,M4.1.0', (37800, '+1030', '+11', 0x5449, 0x4849, 1800)),
        ]
        for posix, expected in cases:
            with self.subTest(posix=posix):
                self.assertEqual(make_atlas.zone_fields(posix), expected)

    def test_rules_with_times_beyond_the_day(self):
        cases = [
            # America/Nuuk: last Sunday of March at -1:00 = the Saturday before, 23:00, which
            # falls on the 24th to the 30th.
            ('M3.5.0/-1', (1, 3, 23, 0, 1, 7, 24)),
            # America/Santiago: first Saturday of September at 24:00 = a Sunday, 2nd to 8th.
            ('M9.1.6/24', (1, 9, 0, 0, 1, 1, 2)),
            # Asia/Jerusalem: fourth Thursday of March at 26:00 = Friday 02:00, 23rd to 29th.
            ('M3.4.4/26', (1, 3, 2, 0, 1, 6, 23)),
            # Asia/Gaza: fourth Thursday of October at 50:00 = Saturday 02:00, 24th to 30th.
            ('M10.4.4/50', (1, 10, 2, 0, 1, 7, 24)),
            # Plain forms: the default 02:00, minutes, a fixed Julian day (1 March).
            ('M11.1.0', (1, 11, 2, 0, 1, 1, 1)),
            ('M3.5.0/2:30', (1, 3, 2, 30, 5, 1, 1)),
            ('J60/3', (0, 3, 3, 0, 1, 0, 0)),
        ]
        for posix, expected in cases:
            with self.subTest(posix=posix):
                self.assertEqual(decode_rule(make_atlas.rule_from_posix(posix)), expected)

    def test_malformed(self):
        for posix in ('', 'EST', 'EST5EDT', 'M13.1.0', 'M3.6.0', 'X1', 'EST5EDT,M3.2.0'):
            with self.subTest(posix=posix), self.assertRaises(ValueError):
                if posix.startswith(('M', 'X')):
                    make_atlas.rule_from_posix(posix)
                else:
                    make_atlas.zone_fields(posix)


class AnglesAndNames(unittest.TestCase):
    def test_pack_angle(self):
        cases = [
            # GeoNames 2643743, London: 51.50853 N, 0.12574 W = 51° 30' 31'' N, 0° 07' 33'' W.
            (51.50853, 90, 0x00331E1F),
            (-0.12574, 180, 0x80000721 - (1 << 32)),
            (-33.86785, 90, 0x80213404 - (1 << 32)),  # Sydney: 33° 52' 04'' S
            (10.999999, 90, 0x000B0000),                # rounds up into the next degree
            (-0.0001, 180, 0),                          # rounds to zero: no hemisphere bit
            (180.0, 180, 0x00B40000),
        ]
        for degrees, limit, expected in cases:
            with self.subTest(degrees=degrees):
                self.assertEqual(make_atlas.pack_angle(degrees, limit), expected)
        with self.assertRaises(ValueError):
            make_atlas.pack_angle(90.5, 90)

    def test_names(self):
        self.assertEqual(make_atlas.stored_name("St John's"), 'St John_s')
        long_name = 'Nanchital de Lázaro Cárdenas del Río'
        fitted = make_atlas.fit_name(long_name)
        self.assertLessEqual(len(fitted.encode('utf-8')), 31)
        self.assertTrue(long_name.startswith(fitted))

    def test_unique_rows(self):
        def city(name, admin1, population):
            return {'id': name + admin1 + str(population), 'name': name, 'admin1': admin1,
                    'country': 'Testland', 'population': population}
        rows = make_atlas.unique_rows([
            city('Springfield', 'Illinois', 100), city('Springfield', 'Missouri', 200),
            city('Springfield', 'Missouri', 50), city('Springfield', 'Missouri', 20),
            city('Paris', 'Ile', 10)])
        # The largest keeps the plain name; the last Springfield of Missouri is one too many.
        self.assertEqual([r['city'] for r in rows],
                         ['Springfield', 'Springfield (Illinois)', 'Springfield (Missouri)', 'Paris'])

    def test_capitals_are_checked(self):
        rows = [{'country_code': cc, 'city': name} for cc, name in make_atlas.CAPITALS.items()]
        self.assertEqual(make_atlas.missing_capitals(rows), [])
        self.assertEqual(make_atlas.missing_capitals(rows[1:]), [('AF', 'Kabul')])

class SearchForms(unittest.TestCase):
    """The folded names the program's prefix search matches."""

    def test_fold_name(self):
        cases = [
            ('São Paulo', 'sao paulo'), ('Zürich', 'zurich'), ('Québec', 'quebec'),
            ('SÃO TOMÉ', 'sao tome'), ('Łódź', 'lodz'), ('Hà Nội', 'ha noi'),
            ('Ærøskøbing', 'aeroskobing'), ('Gießen', 'giessen'), ('Gəncə', 'gence'),
            ('Saint-Étienne', 'saint-etienne'), ('ǅemal', 'dzemal'),
            ('Sa\u0303o', 'sao'),                       # a combining tilde is left out
            ('Nuku\u2019alofa', "nuku'alofa"),          # typographic apostrophe
            ('Hawai\u02bbi', "hawai'i"),                # ʻokina
            ('Москва', 'Москва'),                       # beyond Latin: as it is
            ('×÷', '×÷'),                               # not letters
            ('St John_s', 'st john_s'),
        ]
        for name, folded in cases:
            with self.subTest(name=name):
                self.assertEqual(make_atlas.fold_name(name), folded)

    def test_program_table_is_current(self):
        """src/atlas/name_fold_table.inc is what --fold-table writes now."""
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'src', 'atlas',
                            'name_fold_table.inc')
        with open(path, encoding='utf-8') as f:
            self.assertEqual(f.read(), make_atlas.fold_table_source())

    def test_database_holds_the_search_forms(self):
        cities = [{'id': cc, 'name': name, 'admin1': '', 'country_code': cc,
                   'country': "Côte d'Ivoire" if cc == 'CI' else 'Country ' + cc,
                   'zone': 'Europe/London', 'population': 1000, 'lat': 1.0, 'lon': 2.0}
                  for cc, name in make_atlas.CAPITALS.items()]
        rows = make_atlas.build_rows(cities)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'Atlas.db')
            make_atlas.write_database(path, rows)
            self.assertEqual(make_atlas.check_database(path), len(rows))
            db = sqlite3.connect(path)
            try:
                found = db.execute("select city, country, city_folded, country_folded from cities "
                                   "where city_folded like 'sao%' or country_folded like 'cote%' "
                                   "order by city").fetchall()
            finally:
                db.close()
        self.assertEqual(found, [('São Tomé', 'Country ST', 'sao tome', 'country st'),
                                 ('Yamoussoukro', 'Côte d_Ivoire', 'yamoussoukro', 'cote d_ivoire')])


if __name__ == '__main__':
    unittest.main()
