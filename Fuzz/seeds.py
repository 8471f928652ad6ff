#!/usr/bin/env python3
"""Writes the seed inputs of one kind of fuzz target into a folder, one file per input.

    Fuzz/seeds.py json <out-dir>   the JSON texts written as string literals in the test sources (Tests/),
                                   valid or not, as long as they look like a document
    Fuzz/seeds.py stomp <out-dir>  the frames a broker sends: CONNECTED, MESSAGE, RECEIPT, ERROR, heart-beats
    Fuzz/seeds.py xmpp <out-dir>   inbound XMPP streams: the opening, features, SASL, stanzas of every shape, an
                                   error, the end (two bytes of slice size first)
    Fuzz/seeds.py lan <out-dir>    LAN datagrams of the default game: a query, and responses carrying a session
                                   with settings of every value type, cut short, or with a repeated setting
"""
import hashlib
import json
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SIMPLE_ESCAPES = {'n': b'\n', 't': b'\t', 'r': b'\r', '0': b'\0', '\\': b'\\', '"': b'"', "'": b"'",
                  'a': b'\a', 'b': b'\b', 'f': b'\f', 'v': b'\v', '?': b'?'}


def decode_literal(body):
    """The bytes of an ordinary C++ string literal's body (between the quotes)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        e = body[i + 1] if i + 1 < len(body) else ''
        if e == 'x':
            m = re.match(r'[0-9a-fA-F]+', body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF if m else 0)
            i += 2 + (len(m.group(0)) if m else 0)
        elif e in '01234567' and e != '':
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += SIMPLE_ESCAPES.get(e, e.encode('utf-8'))
            i += 2
    return bytes(out)


LITERAL = re.compile(r'R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)
BETWEEN = re.compile(r'^\s*$')


def literals(source):
    """Every string literal of the file, adjacent ones ("a" "b") joined as the compiler joins them."""
    pending, last_end = None, None
    for m in LITERAL.finditer(source):
        text = m.group(2).encode('utf-8') if m.group(2) is not None else decode_literal(m.group(3))
        if pending is not None and BETWEEN.match(source[last_end:m.start()]):
            pending += text
        else:
            if pending is not None:
                yield pending
            pending = text
        last_end = m.end()
    if pending is not None:
        yield pending


def looks_like_document(text):
    stripped = text.strip()
    if len(stripped) < 2 or stripped[:1] not in (b'{', b'['):
        return False
    return True


def is_json(text):
    def refuse(_):
        raise ValueError('not JSON')
    try:
        json.loads(text.decode('utf-8'), parse_constant=refuse)
        return True
    except (ValueError, UnicodeDecodeError):
        return False


def json_seeds():
    for folder, _, files in os.walk(os.path.join(ROOT, 'Tests')):
        for name in sorted(files):
            if name.endswith(('.cpp', '.h')):
                with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
                    for text in literals(f.read()):
                        if is_json(text) or looks_like_document(text):
                            yield text


def stomp_seeds():
    yield b'CONNECTED\nversion:1.2\nheart-beat:10000,10000\nsession:session-1\nserver:RabbitMQ/3.10.8\n\n\0'
    yield (b'MESSAGE\ndestination:/topic/a\nmessage-id:T_1@@session-1@@1\nsubscription:sub-0\n'
           b'content-type:application/json\ncontent-length:13\n\n{"a":"b\\nc"}\0\n')
    yield b'MESSAGE\ndestination:/queue/x\\cy\\n\\\\\nsubscription:sub-1\n\nbody without length\0'
    yield b'RECEIPT\nreceipt-id:77\n\n\0\n\n\n'
    yield b'ERROR\nmessage:Access refused for user\ncontent-length:5\n\nnope!\0'
    yield b'\n\r\n\n'


def xmpp_seeds():
    opening = (b"<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/"
               b"streams' from='localhost' id='s1' version='1.0'>")
    stanzas = [
        b"<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><mechanisms xmlns='urn:ietf:params:"
        b"xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
        b"</stream:features>",
        b"<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cj1hYmMscz1kZWYsaT00MDk2</challenge>",
        b"<iq type='result' id='bind_1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>a@localhost/r</jid>"
        b"</bind></iq>",
        b"<message from='b@localhost/r' type='chat'><body>a\nb\nc &amp; &#10;&#x41; &lt;</body>"
        b"<delay xmlns='urn:xmpp:delay' stamp='2026-01-01T00:00:00Z'/></message>",
        b"<presence from='room@conference.localhost/nick'><x xmlns='http://jabber.org/protocol/muc#user'>"
        b"<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>",
        b"<message from='c@localhost'><body>" + b"<a/>" * 80 + b"</body></message>",
        b"<message from='d@localhost'>" + b"<a>" * 12 + b"</a>" * 12 + b"</message>",
        b"<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
    ]
    for size in (b'\x07\x00', b'\x40\x00', b'\xff\x01'):
        yield size + opening + b''.join(stanzas) + b'</stream:stream>'
        for stanza in stanzas:
            yield size + opening + stanza + b' '
    yield b'\x10\x00' + opening + b"<message from='e@localhost'><body>" + b'x' * 5000 + b'</body></message><iq/>'
    yield b'\x10\x00' + b"<!DOCTYPE x [<!ENTITY a 'b'>]>" + opening


def lan_header(kind, nonce=0x0123456789ABCDEF, game=9999):
    return struct.pack('>BBIiQ', 1, kind, 0xFFFFFFFF, game, nonce)


def lan_text(text):
    data = text.encode('utf-8')
    return struct.pack('>I', len(data)) + data


def lan_session(settings):
    body = lan_text('owner-1') + lan_text('Owner') + struct.pack('>II', 0, 3)
    body += lan_text('0123456789ABCDEF0123456789ABCDEF') + struct.pack('>II', 0x7F000001, 7777)
    body += struct.pack('>II', 4, 0) + bytes([1, 1, 0, 0, 1, 1, 0, 0, 0, 0]) + struct.pack('>I', 12345)
    body += struct.pack('>I', len(settings))
    for name, value, advertised in settings:
        body += lan_text(name) + value + bytes([advertised])
    return body


def lan_seeds():
    values = [
        ('MAPNAME', bytes([6]) + lan_text('Arena'), 2),
        ('LEVEL', bytes([1]) + struct.pack('>i', -3), 2),
        ('SCORE', bytes([3]) + struct.pack('>q', 1 << 40), 3),
        ('RATE', bytes([5]) + struct.pack('>d', 0.5), 2),
        ('SCALE', bytes([7]) + struct.pack('>f', 1.25), 2),
        ('DATA', bytes([8]) + struct.pack('>I', 3) + bytes([0, 1, 255]), 2),
        ('RANKED', bytes([9, 1]), 2),
        ('COUNT', bytes([2]), 2),
        ('NONE', bytes([0]), 2),
    ]
    yield lan_header(1)
    whole = lan_header(2) + lan_session(values)
    yield whole
    yield whole[:len(whole) // 2]
    repeated = lan_session([values[0], values[0], values[1]])
    yield lan_header(2) + repeated


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    kind, out_dir = sys.argv[1], sys.argv[2]
    kinds = {'json': json_seeds, 'stomp': stomp_seeds, 'xmpp': xmpp_seeds, 'lan': lan_seeds}
    if kind not in kinds:
        sys.exit('unknown seed kind: ' + kind)
    os.makedirs(out_dir, exist_ok=True)
    names = set()
    for text in kinds[kind]():
        name = hashlib.sha1(text).hexdigest()
        if name not in names:
            names.add(name)
            with open(os.path.join(out_dir, name), 'wb') as f:
                f.write(text)
    print('%s seeds: %d inputs in %s' % (kind, len(names), out_dir))


if __name__ == '__main__':
    main()
