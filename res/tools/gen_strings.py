#!/usr/bin/env python3
"""Interface texts: reads res/texts.tsv, checks it and writes the string-table .rc.

The table has one row per text id and one column per language. The check runs
before anything is written, so a broken table stops the build.
"""
import argparse
import re
import sys

FIRST_ID, LAST_ID = 100, 201
# Column name -> (primary language, sublanguage) as windres wants them: numbers,
# because its headers lack some of the symbolic names.
LANGUAGES = {
    "es": (0x0A, 0x00),
    "zh-TW": (0x04, 0x01),
    "de": (0x07, 0x01),
    "en-US": (0x09, 0x01),
    "fr": (0x0C, 0x01),
    "it": (0x10, 0x01),
    "hr": (0x1A, 0x01),
    "tr": (0x1F, 0x01),
    "zh-CN": (0x04, 0x02),
}
REFERENCE = "en-US"
ADDRESS_TOKEN = "{WIFI_ADDRESS}"
# Product, maker and port names stay as they are in every language.
UNTRANSLATED = (100, 187, 188, 191, 192, 193)
NOTICE_BOTH, NOTICE_PROGRAM, NOTICE_TRANSMITTER = 157, 158, 159
MAX_CHARS = 2047  # the program loads texts into a 2048-character buffer


class Layout:
    """How the version notice formats texts 157-159 in one language: the words
    it emphasises (None: not looked for) and the line ranges it colours or
    emboldens, counted from 0."""

    def __init__(self, ok, program, download, button, first, second, bold=None):
        self.ok, self.program, self.download, self.button = ok, program, download, button
        self.first, self.second, self.bold = first, second, bold


_DEFAULT = Layout("OK", "Starter-program", "Download:", "Button", (5, 6), (13, 15))
LAYOUTS = {
    "en-US": _DEFAULT,
    "de": Layout("OK", "Starter-program", "Download:", "Sensor-Tasters", (5, 6), (13, 15)),
    "fr": Layout("OK", "programme de démarrage", "Téléchargement:", "dongle", (5, 6), (13, 15)),
    "it": Layout("OK", "versione di Starter", "Download:", "Button", (5, 6), (13, 15)),
    "es": Layout("OK,", "programa de arranque", "Download:", "dongle", (5, 6), (13, 15)),
    "tr": Layout("Tamam", "başlangıç programı", "İndirin:", None, (5, 6), (11, 12)),
    "hr": Layout("OK", "Starter-program", "Download:", "Button", (5, 6), (12, 13)),
    "zh-CN": Layout(None, None, None, None, (5, 5), (12, 12), bold=(7, 9)),
    "zh-TW": Layout(None, None, None, "Button", (5, 5), (12, 12), bold=(7, 9)),
}

# A printf conversion with its flags, width, precision and length (%ls and %lu
# differ only after the length; %I64d is one conversion).
_PRINTF = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|I64|I32|z|j|t|w)?[a-zA-Z%]")


def _arguments(text):
    """The conversions of text that take an argument, in order: callers format
    with the English order, so a translation must keep it."""
    return [c for c in _PRINTF.findall(text) if c != "%%"]


def decode_cell(raw):
    if len(raw) >= 2 and raw.startswith('"') and raw.endswith('"'):
        raw = raw[1:-1]
    return raw.replace("\\n", "\n")


def read_table(path):
    """Returns ({language: {id: text}}, [errors]); texts keep the address token."""
    errors = []
    table = {}
    header = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            cells = line.split("\t")
            if header is None:
                header = cells
                if header[0] != "id":
                    errors.append(f"line {number}: header must start with 'id'")
                for lang in header[1:]:
                    if lang not in LANGUAGES:
                        errors.append(f"line {number}: unknown language column {lang!r}")
                    table.setdefault(lang, {})
                continue
            if len(cells) != len(header):
                errors.append(f"line {number}: {len(cells)} cells, header has {len(header)}")
                continue
            try:
                text_id = int(cells[0])
            except ValueError:
                errors.append(f"line {number}: id {cells[0]!r} is not a number")
                continue
            for lang, raw in zip(header[1:], cells[1:]):
                if text_id in table[lang]:
                    errors.append(f"line {number}: id {text_id} given twice")
                table[lang][text_id] = decode_cell(raw)
    if header is None:
        errors.append("no header line")
    return table, errors


def substitute(table, address):
    return {lang: {i: t.replace(ADDRESS_TOKEN, address) for i, t in texts.items()}
            for lang, texts in table.items()}


def _run_end(lines, start):
    """Index of the last line of the non-empty run that starts at `start`."""
    end = start
    while end + 1 < len(lines) and lines[end + 1] != "":
        end += 1
    return end


def _line_of(lines, needle):
    """Line index of the first occurrence of needle (as a forward search over
    the whole text finds it), or None."""
    text = "\n".join(lines)
    pos = text.find(needle)
    return None if pos < 0 else text.count("\n", 0, pos)


def _check_paragraph(errs, where, lines, span, exact):
    a, b = span
    if a >= len(lines) or lines[a] == "":
        errs.append(f"{where}: line {a} should start a paragraph but is empty or missing")
        return None
    if a == 0 or lines[a - 1] != "":
        errs.append(f"{where}: line {a - 1} before the paragraph at line {a} should be empty")
    end = _run_end(lines, a)
    if exact and end != b:
        errs.append(f"{where}: paragraph at line {a} should end at line {b}, ends at {end}")
    elif not exact and end > b:
        errs.append(f"{where}: paragraph at line {a} runs past line {b} (to {end})")
    if end + 1 >= len(lines) or lines[end + 1] != "":
        errs.append(f"{where}: no empty line after the paragraph ending at line {end}")
    return lines[a:end + 1]


def check_notice(lang, texts, link):
    """Errors in texts 157-159 of one language, against its layout."""
    errs = []
    lay = LAYOUTS[lang]
    both = texts[NOTICE_BOTH].split("\n")
    program = texts[NOTICE_PROGRAM].split("\n")
    transmitter = texts[NOTICE_TRANSMITTER].split("\n")
    exact_first = True
    paras = {}
    for name, lines, spans in (("157", both, (lay.first, lay.second)),
                               ("158", program, (lay.first,)),
                               ("159", transmitter, (lay.first,))):
        where = f"{lang} {name}"
        paras[name] = [_check_paragraph(errs, where, lines, spans[0], exact_first)]
        if len(spans) > 1:
            paras[name].append(_check_paragraph(errs, where, lines, spans[1], False))
    if paras["157"][0] is not None and paras["158"][0] is not None and paras["157"][0] != paras["158"][0]:
        errs.append(f"{lang}: the program paragraph of 157 and 158 differ")
    if (len(paras["157"]) > 1 and paras["157"][1] is not None and paras["159"][0] is not None
            and paras["157"][1] != paras["159"][0]):
        errs.append(f"{lang}: the transmitter paragraph of 157 differs from the first paragraph of 159")

    for name, lines in (("157", both), ("158", program)):
        where = f"{lang} {name}"
        n = "\n".join(lines).count(link)
        if n != 1:
            errs.append(f"{where}: link literal {link!r} found {n} times, expected once")
            continue
        link_line = _line_of(lines, link)
        if not lay.first[1] < link_line < (lay.second[0] if name == "157" else len(lines)):
            errs.append(f"{where}: link literal on line {link_line}, outside the download section")
        if lay.bold and not lay.bold[0] <= link_line <= lay.bold[1]:
            errs.append(f"{where}: link literal on line {link_line}, outside the bold lines {lay.bold}")
        if lay.bold:
            _check_paragraph(errs, where + " (bold lines)", lines, lay.bold, True)
    if link in texts[NOTICE_TRANSMITTER]:
        errs.append(f"{lang} 159: must not carry the link literal")

    def word_at(name, lines, word, span, what):
        if word is None:
            return
        at = _line_of(lines, word)
        if at is None:
            errs.append(f"{lang} {name}: {what} word {word!r} missing")
        elif span is not None and not span[0] <= at <= span[1]:
            errs.append(f"{lang} {name}: first {what} word {word!r} on line {at}, expected in lines {span}")

    for name, lines in (("157", both), ("158", program), ("159", transmitter)):
        word_at(name, lines, lay.ok, (0, lay.first[0] - 2), "OK")
    for name, lines in (("157", both), ("158", program)):
        word_at(name, lines, lay.program, lay.first, "program")
        word_at(name, lines, lay.download, (lay.first[1] + 1, _line_of(lines, link) or len(lines)), "download")
    word_at("157", both, lay.button, lay.second, "button")
    word_at("159", transmitter, lay.button, lay.first, "button")
    return errs


def check(table, address):
    """All problems of a substituted table, as readable lines."""
    errs = []
    if set(table) != set(LANGUAGES):
        missing = sorted(set(LANGUAGES) - set(table))
        errs.append(f"languages missing: {missing}")
    if REFERENCE not in table:
        return errs + [f"reference language {REFERENCE} missing"]
    ref = table[REFERENCE]
    wanted = set(range(FIRST_ID, LAST_ID + 1))
    link = f"http://{address}:8000"
    for lang, texts in sorted(table.items()):
        if lang not in LANGUAGES:
            continue
        ids = set(texts)
        if ids != wanted:
            if wanted - ids:
                errs.append(f"{lang}: ids missing: {sorted(wanted - ids)}")
            if ids - wanted:
                errs.append(f"{lang}: ids outside {FIRST_ID}-{LAST_ID}: {sorted(ids - wanted)}")
            continue
        for i in sorted(ids):
            t, e = texts[i], ref[i]
            if t == "":
                errs.append(f"{lang} {i}: empty text")
            if len(t.encode("utf-16-le")) // 2 > MAX_CHARS:
                errs.append(f"{lang} {i}: longer than {MAX_CHARS} characters")
            if ADDRESS_TOKEN in t or "{" in t and "}" in t:
                errs.append(f"{lang} {i}: unreplaced placeholder")
            if any(ord(c) < 32 and c != "\n" for c in t):
                errs.append(f"{lang} {i}: control character")
            if (e == " ") != (t == " "):
                errs.append(f"{lang} {i}: a single blank must stay a single blank")
            if t.startswith(" ") != e.startswith(" ") or t.endswith(" ") != e.endswith(" "):
                errs.append(f"{lang} {i}: leading or trailing blank differs from {REFERENCE}")
            if _arguments(t) != _arguments(e):
                errs.append(f"{lang} {i}: placeholders differ from {REFERENCE}")
            if i not in (NOTICE_BOTH, NOTICE_PROGRAM, NOTICE_TRANSMITTER) and t.count("\n") != e.count("\n"):
                errs.append(f"{lang} {i}: {t.count(chr(10)) + 1} lines, {REFERENCE} has {e.count(chr(10)) + 1}")
        for i in UNTRANSLATED:
            if texts[i] != ref[i]:
                errs.append(f"{lang} {i}: must be {ref[i]!r} in every language, is {texts[i]!r}")
        if f"{address}:8000" not in texts[139]:
            errs.append(f"{lang} 139: default address {address}:8000 missing")
        errs += check_notice(lang, texts, link)
    return errs


def rc_escape(text):
    out = []
    for c in text:
        if c == '"':
            out.append('""')
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        else:
            out.append(c)
    return "".join(out)


def write_rc(table, path):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("#pragma code_page(65001)\n")
        f.write("// Generated from res/texts.tsv by res/tools/gen_strings.py. Do not edit.\n\n")
        for lang, (primary, sub) in LANGUAGES.items():
            f.write(f"// {lang}\nLANGUAGE 0x{primary:02X}, 0x{sub:02X}\nSTRINGTABLE\nBEGIN\n")
            for i in sorted(table[lang]):
                f.write(f'  {i}, "{rc_escape(table[lang][i])}"\n')
            f.write("END\n\n")


def cpp_literal(text):
    """A C++ u"..." literal of text (UTF-16; characters outside the BMP as
    surrogate pairs)."""
    out = ['u"']
    for unit in memoryview(text.encode("utf-16-le")).cast("H"):
        c = chr(unit)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= unit < 127:
            out.append(c)
        else:
            out.append(f"\\x{unit:04x}\" u\"")  # end the hex escape before the next character
    out.append('"')
    return "".join(out)


def write_cpp(table, path):
    """The checked texts as a C++ table, for the test that reads them back
    from the built resources: {"lang", primary, sub, id, u"text"},"""
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("// Generated from res/texts.tsv by res/tools/gen_strings.py. Do not edit.\n")
        for lang, (primary, sub) in LANGUAGES.items():
            for i in sorted(table[lang]):
                f.write(f'{{"{lang}", 0x{primary:02X}, 0x{sub:02X}, {i}, {cpp_literal(table[lang][i])}}},\n')


def valid_address(address):
    parts = address.split(".")
    return len(parts) == 4 and all(p.isdigit() and str(int(p)) == p and int(p) <= 255 for p in parts)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--table", required=True)
    ap.add_argument("--address", required=True, help="base unit's default Wi-Fi address")
    ap.add_argument("--rc", help="string-table .rc to write (omit to only check)")
    ap.add_argument("--cpp", help="C++ table of the texts to write, for the resource test")
    args = ap.parse_args(argv)
    if not valid_address(args.address):
        print(f"gen_strings: {args.address!r} is not a dotted IPv4 address", file=sys.stderr)
        return 1
    raw, errs = read_table(args.table)
    table = substitute(raw, args.address)
    if not errs:
        errs = check(table, args.address)
    if errs:
        for e in errs:
            print(f"{args.table}: {e}", file=sys.stderr)
        return 1
    if args.rc:
        write_rc(table, args.rc)
    if args.cpp:
        write_cpp(table, args.cpp)
    print(f"gen_strings: {len(table)} languages, ids {FIRST_ID}-{LAST_ID}, check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
