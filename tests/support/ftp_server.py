#!/usr/bin/python3
"""A real FTP server on loopback for the updater's tests and benchmark.

Serves --root to one user with read-only rights, on --port (0 picks a free one), and prints
"ftp port N" once it listens. With --trickle N every file is sent at N bytes a second, in small
bursts. Ends on SIGTERM.
"""
import argparse
import logging
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--trickle", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "test ftp server"
    if args.trickle > 0:
        ThrottledDTPHandler.write_limit = args.trickle
        handler.dtp_handler = ThrottledDTPHandler
    server = FTPServer(("127.0.0.1", args.port), handler)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all())
    print("ftp port %d" % server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=False)
    except Exception:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
