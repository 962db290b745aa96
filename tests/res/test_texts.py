"""Check of the interface-text table: the real table passes, and each kind of
fault a translator or a layout change can make is reported."""
import copy
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOLS = os.path.join(ROOT, "res", "tools")
sys.path.insert(0, TOOLS)
import gen_strings as gs  # noqa: E402

TABLE = os.path.join(ROOT, "res", "texts.tsv")
ADDRESS = "10.20.30.40"
LINK = f"http://{ADDRESS}:8000"


def load():
    raw, errs = gs.read_table(TABLE)
    assert not errs, errs
    return gs.substitute(raw, ADDRESS)


def lines(table, lang, i):
    return table[lang][i].split("\n")


def set_lines(table, lang, i, ls):
    table[lang][i] = "\n".join(ls)


def insert_line(lang, i, at, text=""):
    def f(t):
        ls = lines(t, lang, i)
        ls.insert(at, text)
        set_lines(t, lang, i, ls)
    return f


def replace_in(lang, i, old, new):
    def f(t):
        assert old in t[lang][i], (lang, i, old)
        t[lang][i] = t[lang][i].replace(old, new)
    return f


def setter(lang, i, value):
    def f(t):
        t[lang][i] = value
    return f


def texts(i, **by_lang):
    """Sets text i in several languages at once (keys are column names with
    '_' for '-')."""
    def f(t):
        for lang, value in by_lang.items():
            t[lang.replace("_", "-")][i] = value
    return f


def drop(lang, i):
    def f(t):
        del t[lang][i]
    return f


# (what goes wrong, change to the real table, text the check must report)
FAULTS = [
    ("an id missing in one language", drop("hr", 150), "hr: ids missing: [150]"),
    ("an extra id", setter("it", 202, "x"), "it: ids outside 100-201: [202]"),
    ("product name translated", setter("tr", 100, "Quorvex Pro"), "tr 100: must be 'Quorvex'"),
    ("maker name changed", setter("de", 193, "Tandem Casting"), "de 193: must be"),
    ("port name translated", setter("fr", 191, "USB B"), "fr 191: must be"),
    ("port name of 187 changed", setter("es", 187, "USB C"), "es 187: must be"),
    ("port name of 188 changed", setter("zh-TW", 188, "HDMI 輸入"), "zh-TW 188: must be"),
    ("port name of 192 changed", setter("it", 192, "USB-C "), "it 192: must be"),
    ("default address left out of 139", replace_in("fr", 139, ADDRESS + ":8000", "192.168.0.1:8000"),
     "fr 139: default address"),
    ("link literal missing in 157", replace_in("it", 157, LINK, "http://" + ADDRESS),
     "it 157: link literal"),
    ("link literal missing in 158", replace_in("zh-CN", 158, LINK, "http://" + ADDRESS + ":80"),
     "zh-CN 158: link literal"),
    ("link literal in 159", replace_in("fr", 159, "dongle sur", LINK + " dongle sur"),
     "fr 159: must not carry the link literal"),
    ("Turkish laid out like English (two blank lines)", insert_line("tr", 157, 10),
     "tr 157: line 11 should start a paragraph"),
    ("Croatian transmitter paragraph one line late", insert_line("hr", 157, 11),
     "hr 157: line 12 should start a paragraph"),
    ("English transmitter paragraph moved up", lambda t: set_lines(
        t, "en-US", 157, [l for k, l in enumerate(lines(t, "en-US", 157)) if k != 12]),
     "en-US 157: line 12 before the paragraph at line 13 should be empty"),
    ("program paragraph one line longer", insert_line("de", 157, 6, "zusätzliche Zeile"),
     "de 157: paragraph at line 5 should end at line 6"),
    ("Chinese program paragraph on two lines", insert_line("zh-CN", 158, 6, "第二行"),
     "zh-CN 158: paragraph at line 5 should end at line 5"),
    ("Chinese link outside the bold lines", lambda t: set_lines(
        t, "zh-TW", 157, [l.replace(LINK, "") if LINK in l else l for l in lines(t, "zh-TW", 157)][:10]
        + [LINK] + lines(t, "zh-TW", 157)[10:]), "zh-TW 157"),
    ("German button word lost", replace_in("de", 157, "Sensor-Tasters", "Sensortasters"),
     "de 157: button word 'Sensor-Tasters' missing"),
    ("Spanish OK without its comma", replace_in("es", 158, "OK,", "OK"), "es 158: OK word 'OK,' missing"),
    ("French download word with a space", replace_in("fr", 157, "Téléchargement:", "Téléchargement :"),
     "fr 157: download word"),
    ("Italian program word only in the download section", replace_in("it", 158, "La versione di Starter", "Lo Starter"),
     "it 158: first program word 'versione di Starter' on line 10"),
    ("Turkish OK word missing", replace_in("tr", 159, "Tamam", "OK"), "tr 159: OK word 'Tamam' missing"),
    ("traditional Chinese without Button", replace_in("zh-TW", 159, "Button", "按鈕"),
     "zh-TW 159: button word 'Button' missing"),
    ("158 program paragraph differs from 157", replace_in("en-US", 158, "on laptop", "on the laptop"),
     "en-US: the program paragraph of 157 and 158 differ"),
    ("159 paragraph differs from 157", replace_in("hr", 159, "uređaja Button", "tipke Button"),
     "hr: the transmitter paragraph of 157 differs"),
    ("leading blank dropped", setter("de", 125, "Geräteliste"), "de 125: leading or trailing blank"),
    ("trailing blank dropped", setter("fr", 153, "Non"), "fr 153: leading or trailing blank"),
    ("blank text filled in", setter("it", 108, "Riservato"), "it 108: a single blank must stay"),
    ("line break lost in 139", replace_in("es", 139, "\n", " "), "es 139: 1 lines, en-US has 2"),
    ("printf placeholder added", setter("zh-CN", 146, "音量 %d "), "zh-CN 146: placeholders differ"),
    ("printf placeholders swapped", texts(133, en_US="%s has %d units", fr="%d unités pour %s"),
     "fr 133: placeholders differ"),
    ("printf length changed", texts(133, en_US="version %ls", de="Version %lu"), "de 133: placeholders differ"),
    ("printf width taken from an argument", texts(133, en_US="%*d files", it="%d file"),
     "it 133: placeholders differ"),
    ("empty text", setter("hr", 171, ""), "hr 171: empty text"),
    ("text longer than the buffer", setter("tr", 133, "a" * 2048), "tr 133: longer than 2047"),
    ("a language missing", lambda t: t.pop("it"), "languages missing: ['it']"),
]


class RealTable(unittest.TestCase):
    def test_passes_for_every_language(self):
        table = load()
        self.assertEqual(sorted(table), sorted(gs.LANGUAGES))
        self.assertEqual(gs.check(table, ADDRESS), [])

    def test_address_lands_in_the_three_texts(self):
        table = load()
        for lang in gs.LANGUAGES:
            self.assertIn(f"{ADDRESS}:8000", table[lang][139], lang)
            self.assertEqual(table[lang][157].count(LINK), 1, lang)
            self.assertEqual(table[lang][158].count(LINK), 1, lang)
            self.assertNotIn("WIFI_ADDRESS", "".join(table[lang].values()), lang)


class Faults(unittest.TestCase):
    def test_each_fault_is_reported(self):
        base = load()
        for what, change, expected in FAULTS:
            with self.subTest(what):
                table = copy.deepcopy(base)
                change(table)
                errs = gs.check(table, ADDRESS)
                self.assertTrue(any(expected in e for e in errs),
                                f"{what}: expected {expected!r} in {errs}")


class Placeholders(unittest.TestCase):
    def test_literal_percent_may_move(self):
        # "%%" takes no argument: it may stand elsewhere in a translation.
        table = load()
        texts(133, en_US="%d%% done", tr="%%%d tamam")(table)
        self.assertEqual([e for e in gs.check(table, ADDRESS) if e.startswith("tr 133")], [])


class TableFile(unittest.TestCase):
    def write(self, text):
        fd, path = tempfile.mkstemp(suffix=".tsv")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(os.remove, path)
        return path

    def test_malformed_files(self):
        cases = [
            ("row with a cell missing", "id\ten-US\tde\n100\tQuorvex\n", "2 cells, header has 3"),
            ("unknown language column", "id\ten-GB\n100\tQuorvex\n", "unknown language column 'en-GB'"),
            ("id given twice", "id\ten-US\n100\ta\n100\tb\n", "id 100 given twice"),
            ("id not a number", "id\ten-US\nabc\ta\n", "id 'abc' is not a number"),
            ("no header", "# only a comment\n", "no header line"),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                _, errs = gs.read_table(self.write(text))
                self.assertTrue(any(expected in e for e in errs), f"{expected!r} not in {errs}")

    def test_cells_decode_quotes_and_breaks(self):
        path = self.write('id\ten-US\n125\t" Device list"\n139\ta\\nb\n')
        table, errs = gs.read_table(path)
        self.assertEqual(errs, [])
        self.assertEqual(table["en-US"][125], " Device list")
        self.assertEqual(table["en-US"][139], "a\nb")


class RcOutput(unittest.TestCase):
    def test_escaping(self):
        self.assertEqual(gs.rc_escape('say "hi"\\n\nnext'), 'say ""hi""\\\\n\\nnext')

    def test_generated_file(self):
        with tempfile.TemporaryDirectory() as d:
            rc = os.path.join(d, "s.rc")
            r = subprocess.run([sys.executable, os.path.join(TOOLS, "gen_strings.py"), "--table", TABLE,
                                "--address", ADDRESS, "--rc", rc], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(rc, encoding="utf-8") as f:
                text = f.read()
        self.assertTrue(text.startswith("#pragma code_page(65001)\n"))
        blocks = text.split("STRINGTABLE")[1:]
        self.assertEqual(len(blocks), 9)
        for block in blocks:
            self.assertEqual(block.count("\n  "), gs.LAST_ID - gs.FIRST_ID + 1)
        for lang, (primary, sub) in gs.LANGUAGES.items():
            self.assertIn(f"// {lang}\nLANGUAGE 0x{primary:02X}, 0x{sub:02X}\n", text)
        self.assertIn('  156, "Quorvex – Hinweis"', text)
        self.assertIn(LINK, text)

    def test_refuses_a_broken_table_or_address(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.tsv")
            with open(TABLE, encoding="utf-8") as f:
                rows = [l for l in f if not l.startswith("150\t")]
            with open(bad, "w", encoding="utf-8") as f:
                f.writelines(rows)
            rc = os.path.join(d, "s.rc")
            for table, address, expected in ((bad, ADDRESS, "ids missing: [150]"),
                                             (TABLE, "10.20.30.400", "not a dotted IPv4"),
                                             (TABLE, "10.020.30.40", "not a dotted IPv4")):
                r = subprocess.run([sys.executable, os.path.join(TOOLS, "gen_strings.py"), "--table", table,
                                    "--address", address, "--rc", rc], capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertIn(expected, r.stderr)
                self.assertFalse(os.path.exists(rc))


if __name__ == "__main__":
    unittest.main()
