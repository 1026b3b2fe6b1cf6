#!/usr/bin/python3
"""Peers of the socket tests, and the resolver's answers as python3 sees them.

Each peer prints one line first (its port, or "ready") and then does its
part; the test kills it when done.

Usage: socket_peers.py full-backlog
           listens with a backlog of 0 and accepts nothing
       socket_peers.py send-on-byte
           accepts one client; on its first byte sends "hello", on its second
           closes the connection
       socket_peers.py close-on-accept
           accepts one client and closes the connection at once
       socket_peers.py connect-and-send PORT
           connects to PORT on 127.0.0.1 and sends "hi"
       socket_peers.py send-fds SOCKET FILE
           listens on the Unix socket SOCKET; passes FILE's descriptor with
           "one", sends "plain", passes it twice with "two", each after a byte
           from the client, then closes
       socket_peers.py addresses HOST FAMILY TYPE PROTO FLAGS
           one line per node getaddrinfo gives for HOST, port 8080: family,
           type, protocol, address and port; FAMILY..FLAGS are numbers or
           names of the socket module (AF_INET, SOCK_STREAM, AI_NUMERICHOST)
"""
import os
import socket
import sys
import time


def full_backlog():
    s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(0)
    print(s.getsockname()[1]); time.sleep(60)


def send_on_byte():
    s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)
    print(s.getsockname()[1])
    c,_=s.accept(); c.recv(1); c.sendall(b'hello'); c.recv(1); c.close(); sys.stdin.read()


def close_on_accept():
    s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(1)
    print(s.getsockname()[1])
    c,_=s.accept(); c.close(); sys.stdin.read()


def connect_and_send(port):
    c=socket.create_connection(('127.0.0.1',int(port))); c.sendall(b'hi'); print('ready'); sys.stdin.read()


def send_fds(path, file):
    s=socket.socket(socket.AF_UNIX); s.bind(path); s.listen(1); print('ready')
    c,_=s.accept()
    f=os.open(file, os.O_RDONLY)
    socket.send_fds(c,[b'one'],[f])
    c.recv(1); c.sendall(b'plain')
    c.recv(1); socket.send_fds(c,[b'two'],[f,f])
    c.recv(1); c.close()


def addresses(host, *args):
    numbers = [int(a) if a.isdigit() else getattr(socket, a) for a in args]
    for f,t,p,_,a in socket.getaddrinfo(host, 8080, *numbers): print(int(f), int(t), p, a[0], a[1])


commands = {'full-backlog': full_backlog, 'send-on-byte': send_on_byte, 'close-on-accept': close_on_accept,
            'connect-and-send': connect_and_send, 'send-fds': send_fds, 'addresses': addresses}
commands[sys.argv[1]](*sys.argv[2:])
