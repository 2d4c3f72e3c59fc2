#!/usr/bin/env python3
"""Signatures computed by botocore's own signers, for tests to compare with the client's.

  reference_sign.py v2 HOST PATH SECRET < query      -> SigV2 (HmacSHA256) of POST HOST PATH
  reference_sign.py s3 VERB PATH DATE SECRET          -> HMAC-SHA1 "AWS" header signature
The query on standard input is the request's own query text (percent-encoded pairs joined by
"&", without the Signature pair); botocore decodes and re-encodes it as the service does.
"""
import sys
from urllib.parse import parse_qsl, urlsplit

from botocore.auth import HmacV1Auth, SigV2Auth
from botocore.compat import HTTPHeaders
from botocore.credentials import Credentials


def main():
    kind = sys.argv[1]
    if kind == "v2":
        host, path, secret = sys.argv[2:5]
        params = dict(parse_qsl(sys.stdin.read().strip(), keep_blank_values=True))

        class Req:
            url = "http://%s%s" % (host, path)
            method = "POST"

        print(SigV2Auth(Credentials("id", secret)).calc_signature(Req, params)[1])
    elif kind == "s3":
        verb, path, date, secret = sys.argv[2:6]

        class OwnDate(HmacV1Auth):
            def _get_date(self):
                return date

        headers = HTTPHeaders()
        headers["Date"] = date
        print(OwnDate(Credentials("id", secret)).get_signature(
            verb, urlsplit("http://h" + path), headers))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
