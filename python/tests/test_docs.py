"""docs/python.md against the module: the attributes it names are the
ones the module has."""
import re

import cheb2d
from conftest import SOURCE

PAGE = (SOURCE / "docs" / "python.md").read_text()


def code_spans(text):
    return re.findall(r"`([^`]*)`", text)


def table_rows(header):
    """The body rows of the page's table under this header row, as cells."""
    lines = PAGE.split("\n")
    start = lines.index(header) + 2
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def test_the_value_lines_listed_are_the_parameters_attributes():
    bullet = re.search(r"- Every value line is an attribute with the file's name \((.*?)\),", PAGE, re.S)
    assert bullet, "the bullet that lists the value lines"
    listed = code_spans(bullet.group(1))
    # dt_ms, the time step, has a bullet of its own.
    assert listed == [name for name in cheb2d.Parameters().as_dict() if name != "dt_ms"]


def test_every_setting_of_the_parameter_file_page_is_an_attribute():
    page = (SOURCE / "docs" / "parameter-file.md").read_text().split("\n")
    start = page.index("| key | default | range | what it does |") + 2
    keys = []
    for line in page[start:]:
        if not line.startswith("|"):
            break
        keys.append(code_spans(line.split("|")[1])[0])
    assert keys
    p = cheb2d.Parameters()
    for key in keys:
        assert isinstance(type(p).__dict__.get(key), property), key
        assert "setting: " in type(p).__dict__[key].__doc__, key


def test_the_run_table_lists_every_attribute_of_a_run():
    listed = []
    for row in table_rows("| attribute | type, shape | holds | the program's file |"):
        listed += code_spans(row[0])
    public = [name for name in dir(cheb2d.Run) if not name.startswith("_")]
    assert sorted(listed) == public
