"""The fault texts have one source, include/dederir/faults.hpp: README's
fault table and the Python package must say the same, word for word."""

import pathlib
import re

import dederir

ROOT = pathlib.Path(__file__).resolve().parents[2]


def header_texts():
    """{code: text} of the table in faults.hpp, adjacent literals joined."""
    src = (ROOT / "include" / "dederir" / "faults.hpp").read_text()
    start = src.index("kFaultTexts[] = {")
    body = src[start:src.index("};", start)]
    texts = {}
    for code, literals in re.findall(r'\{(-?\d+),((?:\s*"(?:[^"\\]|\\.)*")+)\}', body):
        texts[int(code)] = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
    return texts


def readme_texts():
    """{code: text} of the rows of README's fault table."""
    readme = (ROOT / "README.md").read_text()
    return {int(code): text.strip()
            for code, text in re.findall(r"^\| (-?\d+) \| (.*) \|$", readme, re.M)}


def test_header_table_is_complete():
    texts = header_texts()
    assert sorted(texts) == list(range(-1, 14))
    assert all(texts.values())


def test_readme_and_python_say_what_the_header_says():
    texts = header_texts()
    assert readme_texts() == texts
    assert {code: dederir.fault_message(code) for code in texts} == texts
    assert dederir.fault_message(14) == "unknown fault code"
