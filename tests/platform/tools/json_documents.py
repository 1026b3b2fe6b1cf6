#!/usr/bin/python3
"""JSON documents of the parser and writer tests, made and checked by
python3's json module (seeded, so the same every run).

Usage: json_documents.py parser DIR
           300 documents: DIR/<i>.json, and DIR/<i>.txt describing the value
           python3 reads from it
       json_documents.py writer DIR
           100 documents DIR/<i>.json; member names hold no NUL character
       json_documents.py writer-check DIR
           exits 0 when every DIR/<i>.out reads to the same value as
           DIR/<i>.json, else names those that differ and exits 1
"""
import json, random, struct, sys


def parser(d):
    random.seed(11)
    def text():
        alphabet = ['a', 'Z', '"', '\\', '/', '\b', '\f', '\n', '\r', '\t', '\x01', '\x1f', '\x7f',
                    '\u00e9', '\u20ac', '\U0001F600', '\u0800', ' ', '\ud7ff', '\ue000']
        return ''.join(random.choice(alphabet) for _ in range(random.randint(0, 8)))
    def number():
        c = random.randint(0, 5)
        if c == 0: return random.randint(-10**6, 10**6)
        if c == 1: return random.choice([2**63 - 1, -2**63, 0, 2**53 + 1, -2**31, 2**32 + 1])
        if c == 2: return random.uniform(-1e6, 1e6)
        if c == 3: return random.choice([1e308, 2.2250738585072014e-308, 0.1, -0.0, 1e-7, 123456789.125])
        # Random normal doubles (the C library reports subnormal results as a
        # range error, which the parser treats as no double reading).
        if c == 4: return struct.unpack('<d', struct.pack('<Q', random.getrandbits(62) | (1 << 52)))[0]
        return random.randint(-2**63, 2**63 - 1)
    def gen(depth):
        c = random.randint(0, 9 if depth < 4 else 4)
        if c == 0: return None
        if c == 1: return random.choice([True, False])
        if c in (2, 3): return number()
        if c == 4: return text()
        if c in (5, 6): return [gen(depth + 1) for _ in range(random.randint(0, 5))]
        return {text(): gen(depth + 1) for _ in range(random.randint(0, 5))}
    def hexs(s): return s.encode('utf-8', 'surrogatepass').hex()
    def describe(v):
        if v is None: return 'null'
        if v is True: return 'true'
        if v is False: return 'false'
        if isinstance(v, int): return 'int:%d' % v
        if isinstance(v, float): return 'double:%.17g' % v
        if isinstance(v, str): return 'str:' + hexs(v)
        if isinstance(v, list): return '[' + ','.join(describe(x) for x in v) + ']'
        return '{' + ','.join(hexs(k) + '=' + describe(x) for k, x in v.items()) + '}'
    out = d
    for i in range(300):
        doc = gen(0)
        t = json.dumps(doc, ensure_ascii=(i % 2 == 0), indent=(2 if i % 3 == 0 else None))
        # python3 reads the text back to the same value (guards the generator).
        assert json.loads(t) == doc or doc != doc
        open('%s/%d.json' % (out, i), 'w', encoding='utf-8').write(t)
        open('%s/%d.txt' % (out, i), 'w').write(describe(json.loads(t)))


def writer(d):
    random.seed(5)
    def text(nul=True):
        units = ['a', '"', '\\', '\n', '\x1f', '\u00e9', '\U0001F600', '/', '\x7f'] + (['\x00'] if nul else [])
        return ''.join(random.choice(units) for _ in range(random.randint(0, 6)))
    def gen(d):
        c = random.randint(0, 8 if d < 4 else 4)
        if c == 0: return None
        if c == 1: return random.random() < 0.5
        if c == 2: return random.randint(-2**63, 2**63 - 1)
        if c == 3: return random.uniform(-1e9, 1e9)
        if c == 4: return text()
        if c in (5, 6): return [gen(d + 1) for _ in range(random.randint(0, 4))]
        # Member names end at a NUL character, so names hold none.
        return {text(False): gen(d + 1) for _ in range(random.randint(0, 4))}
    for i in range(100):
        open('%s/%d.json' % (d, i), 'w').write(json.dumps(gen(0), ensure_ascii=(i % 2 == 0)))


def writer_check(d):
    bad = 0
    for i in range(100):
        a = json.load(open('%s/%d.json' % (d, i)))
        b = json.load(open('%s/%d.out' % (d, i)))
        if a != b:
            bad += 1
            print('differs:', i)
    sys.exit(1 if bad else 0)


commands = {'parser': parser, 'writer': writer, 'writer-check': writer_check}
commands[sys.argv[1]](sys.argv[2])
