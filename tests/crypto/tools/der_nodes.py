"""A small DER tree for the test tools that edit signed structures: parse a
definite-length encoding into nodes, change them, and encode them again.
A node with `raw` set is written back exactly as given."""


def enc_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([0x80 | len(b)]) + b


class Node:
    def __init__(self, tag, value=b'', children=None, raw=None):
        self.tag, self.value, self.children, self.raw = tag, value, children, raw

    def encode(self):
        if self.raw is not None:
            return self.raw
        body = b''.join(c.encode() for c in self.children) if self.children is not None else self.value
        return bytes([self.tag]) + enc_len(len(body)) + body


def parse(data, pos=0):
    tag = data[pos]
    n = data[pos + 1]
    pos += 2
    if n & 0x80:
        k = n & 0x7f
        n = int.from_bytes(data[pos:pos + k], 'big')
        pos += k
    value = data[pos:pos + n]
    node = Node(tag, value)
    if tag & 0x20:
        node.children = []
        p = 0
        while p < len(value):
            child, p = parse(value, p)
            node.children.append(child)
    return node, pos + n


def oid_der(text):
    arcs = [int(a) for a in text.split('.')]
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for a in arcs[2:]:
        chunk = [a & 0x7f]
        a >>= 7
        while a:
            chunk.append(0x80 | (a & 0x7f))
            a >>= 7
        body += bytes(reversed(chunk))
    return bytes([6, len(body)]) + bytes(body)
