"""A real SMTP server for the mail tests, on a loopback port of its own.

Prints "PORT <n>" once it accepts connections, then serves until its
standard input closes (the test ends it by closing the pipe). Every message
it takes is written to OUTDIR as msg-<n>.env (the sender, then one recipient
per line) and msg-<n>.eml (the content bytes exactly as received).

Options make it refuse: --refuse-rcpt TEXT refuses recipients holding TEXT,
--refuse-mail refuses every sender, --refuse-data refuses every message.
"""
import argparse
import asyncio
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, options):
        if self.args.refuse_mail:
            return "553 5.1.8 sender <%s> refused & gone" % address
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        if self.args.refuse_rcpt and self.args.refuse_rcpt in address:
            return "550 5.1.1 <%s>: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.refuse_data:
            return "554 5.6.0 message <refused> & dropped"
        self.count += 1
        base = os.path.join(self.args.outdir, "msg-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env.tmp", "w") as f:
            f.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--refuse-rcpt", default="")
    parser.add_argument("--refuse-mail", action="store_true")
    parser.add_argument("--refuse-data", action="store_true")
    args = parser.parse_args()

    loop = asyncio.new_event_loop()
    handler = Handler(args)
    server = loop.run_until_complete(
        loop.create_server(
            lambda: SMTP(handler, decode_data=False, hostname="peer.test"),
            "127.0.0.1",
            0,
        )
    )
    port = server.sockets[0].getsockname()[1]
    threading.Thread(target=loop.run_forever, daemon=True).start()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    sys.stdin.read()


if __name__ == "__main__":
    main()
