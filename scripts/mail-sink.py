#!/usr/bin/env python3
"""The demo's mail server: takes every mail on 127.0.0.1:PORT and writes its body, as
text, to standard output. Nothing is forwarded."""
import asyncore
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import smtpd


class Sink(smtpd.SMTPServer):
    def process_message(self, peer, mailfrom, rcpttos, data, **kwargs):
        text = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
        body = text.split("\r\n\r\n", 1)[-1] if "\r\n\r\n" in text else text.split("\n\n", 1)[-1]
        print("--- mail to %s" % ", ".join(rcpttos))
        print(body.strip("\r\n"), flush=True)


if __name__ == "__main__":
    Sink(("127.0.0.1", int(sys.argv[1])), None, decode_data=False)
    asyncore.loop()
