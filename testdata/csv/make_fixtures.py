#!/usr/bin/env python3
"""Writes the CSV fixtures of the CSV loader tests: the same three invoices in each encoding and
header mode, a value holding the delimiter in quotes, and a file with broken lines."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = [1, 2, 5, 9, 10, 11, 12, 17, 21, 33]


def rows(delim):
    name1 = '"Παπαδόπουλος%s Ο.Ε."' % delim
    amount = (lambda a: '"%s"' % a) if delim == ',' else (lambda a: a)
    return [
        ['099999999', '123456783', '2024-03-05', '173', 'A', '1', '100.00', '24.00', '124.00', name1],
        ['099999999', '123456783', '20240306', '173', 'A', '2', amount('50,00'), amount('12,00'), amount('62,00'),
         '"Ο ""Γιώργος"""'],
        ['099999999', '123456783', '2024-3-7', '173', 'A', '3', '10.00', '2.40', '12.40', 'Βήτα Α.Ε.'],
    ]


def write(name, encoding, delim, header, eol='\r\n'):
    lines = []
    if header == 'numbers':
        lines.append(delim.join(str(c) for c in COLUMNS))
    elif header == 'titles':
        lines.append(delim.join(['ΑΦΜ', 'ΑΦΜ πελάτη', 'Ημερομηνία', 'Τύπος', 'Σειρά', 'Αριθμός', 'Καθαρή',
                                 'ΦΠΑ', 'Σύνολο', 'Επωνυμία']))
    lines += [delim.join(r) for r in rows(delim)]
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write((eol.join(lines) + eol).encode(encoding))


write('invoices_utf8_header.csv', 'utf-8', ';', 'numbers')
write('invoices_1253_titles.csv', 'cp1253', ',', 'titles')
write('invoices_737_plain.txt', 'cp737', ';', None, eol='\n')

broken = [
    ';'.join(str(c) for c in COLUMNS),
    ';'.join(rows(';')[0]),
    '099999999;123456783;2024-03-08;173;A;4;10.00;2.40;12.40;"Άλφα',
    ';'.join(rows(';')[1]),
    '099999999;123456783;2024-03-09;173;A;5;10.00;2.40',
    ';'.join(rows(';')[2]),
]
with open(os.path.join(HERE, 'invoices_broken.csv'), 'wb') as f:
    f.write(('\r\n'.join(broken) + '\r\n').encode('utf-8'))
