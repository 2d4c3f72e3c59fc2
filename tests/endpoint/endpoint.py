#!/usr/bin/env python3
"""A strict local endpoint for the cloud client's tests.

It wraps moto (SQS, SNS, S3) behind checks that moto does not make:
  * the service is picked by the Host header ("sqs.", "sns.", "s3" host names);
  * proxy-form request lines ("POST http://host/path?query HTTP/1.1") are accepted;
  * every request's signature is verified with botocore's own signers: signature version 2
    (HMAC-SHA256 query) for SQS and SNS, the HMAC-SHA1 "Authorization: AWS" header for S3;
  * a mismatch, a query time stamp older than 15 minutes, a missing date or an S3 date skewed by
    more than 15 minutes are answered with the services' own status codes and texts;
  * each raw request (request line, headers, body length) is appended as one JSON line to the
    request log, for tests to read.

It listens on 127.0.0.1 only, on a free port that it writes to <state>/port.
"""
import argparse
import datetime
import email.utils
import io
import json
import os
import re
import signal
import sys
import threading
import uuid
from http.server import HTTPStatus
from urllib.parse import parse_qsl, urlencode, urlsplit, quote

from botocore.auth import HmacV1Auth, SigV2Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.compat import HTTPHeaders
from botocore.credentials import Credentials
from moto.server import create_backend_app
from werkzeug.serving import WSGIRequestHandler, make_server

MAX_SKEW = datetime.timedelta(minutes=15)
# The query interfaces carry a whole message in the request line (an SNS message of 32768
# bytes can take about 96 KiB once encoded).
MAX_REQUEST_LINE = 1 << 20

QUERY_SIGNATURE_TEXT = (
    "The request signature we calculated does not match the signature you provided. "
    "Check your AWS Secret Access Key and signing method. "
    "Consult the service documentation for details."
)
S3_SIGNATURE_TEXT = (
    "The request signature we calculated does not match the signature you provided. "
    "Check your key and signing method."
)
DATE_REQUIRED_QUERY = "AWS Authentication requires a valid Date or X-Amz-Date header"
DATE_REQUIRED_S3 = "AWS authentication requires a valid Date or x-amz-date header"


class Handler(WSGIRequestHandler):
    """Werkzeug's handler with a longer request line and the raw request kept for the log."""

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(MAX_REQUEST_LINE + 1)
        if len(self.raw_requestline) > MAX_REQUEST_LINE:
            self.requestline = ""
            self.request_version = ""
            self.command = ""
            self.send_error(HTTPStatus.REQUEST_URI_TOO_LONG)
            return
        if not self.raw_requestline:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        self.run_wsgi()

    def make_environ(self):
        env = super().make_environ()
        env["kv.requestline"] = self.requestline
        env["kv.headers"] = list(self.headers.items())
        return env

    def log_request(self, *args, **kwargs):
        pass


class Endpoint:
    def __init__(self, keys, log_path):
        self.keys = keys
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.apps = {name: create_backend_app(name) for name in ("sqs", "sns", "s3")}

    # ---- the request log ----
    def record(self, env, body_length):
        entry = {
            "line": env.get("kv.requestline", ""),
            "headers": env.get("kv.headers", []),
            "body_length": body_length,
        }
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    # ---- replies ----
    @staticmethod
    def query_error(start_response, status, code, message, kind="Sender"):
        body = (
            '<?xml version="1.0"?><ErrorResponse><Error><Type>%s</Type><Code>%s</Code>'
            "<Message>%s</Message><Detail/></Error><RequestId>%s</RequestId></ErrorResponse>"
            % (kind, code, message, uuid.uuid4())
        ).encode()
        start_response(status, [("Content-Type", "text/xml"), ("Content-Length", str(len(body)))])
        return [body]

    @staticmethod
    def s3_error(start_response, status, code, message, extra=""):
        body = (
            '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            "%s<RequestId>%s</RequestId></Error>" % (code, message, extra, uuid.uuid4().hex)
        ).encode()
        start_response(status, [("Content-Type", "application/xml"),
                                ("Content-Length", str(len(body)))])
        return [body]

    # ---- dispatch ----
    @staticmethod
    def service_of(host):
        if host.startswith("sqs.") or host.startswith("queue."):
            return "sqs"
        if host.startswith("sns."):
            return "sns"
        if host == "s3" or host.startswith("s3.") or host.startswith("s3-") or ".s3." in host:
            return "s3"
        return None

    def __call__(self, env, start_response):
        length = int(env.get("CONTENT_LENGTH") or 0)
        body = env["wsgi.input"].read(length) if length else b""
        self.record(env, len(body))
        if len(body) < length:
            # The client went away before the declared body had arrived: the service stores
            # nothing of such a request.
            return self.s3_error(start_response, "400 Bad Request", "IncompleteBody",
                                 "You did not provide the number of bytes specified by the "
                                 "Content-Length HTTP header")
        host = env.get("HTTP_HOST", "").split(":")[0].lower()
        service = self.service_of(host)
        if service is None:
            return self.query_error(start_response, "400 Bad Request", "UnknownEndpoint",
                                    "No service at host %s" % host)
        raw_target = env.get("kv.requestline", "").split(" ")
        target = raw_target[1] if len(raw_target) >= 2 else "/"
        split = urlsplit(target)
        raw_path = split.path or "/"
        if env.get("HTTP_AUTHORIZATION", "").startswith("AWS4-HMAC-SHA256 "):
            return self.sigv4(env, start_response, service, host, target, body)
        if service == "s3":
            return self.s3(env, start_response, host, raw_path, split, body)
        return self.query(env, start_response, service, host, raw_path, split, body)

    def forward(self, service, env, start_response, body):
        env["wsgi.input"] = io.BytesIO(body)
        env["CONTENT_LENGTH"] = str(len(body))
        return self.apps[service](env, start_response)

    # ---- peers such as boto3 sign with signature version 4 ----
    def sigv4(self, env, start_response, service, host, target, body):
        auth = env["HTTP_AUTHORIZATION"][len("AWS4-HMAC-SHA256 "):]
        fields = dict(p.strip().split("=", 1) for p in auth.split(","))
        try:
            key_id, _day, region, signed_service, _ = fields["Credential"].split("/")
            signed = fields["SignedHeaders"].split(";")
            signature = fields["Signature"]
        except (KeyError, ValueError):
            return self.query_error(start_response, "403 Forbidden", "IncompleteSignature",
                                    "The request signature does not conform to AWS standards.")
        secret = self.keys.get(key_id)
        if secret is None:
            return self.query_error(start_response, "403 Forbidden", "InvalidClientTokenId",
                                    "The security token included in the request is invalid.")
        raw = dict((n.lower(), v) for n, v in env.get("kv.headers", []))
        headers = {n: raw[n] for n in signed if n in raw}
        split = urlsplit(target)
        url = "http://%s%s" % (host, split.path or "/") + ("?" + split.query if split.query else "")
        req = AWSRequest(method=env["REQUEST_METHOD"], url=url, headers=headers, data=body)
        req.context["timestamp"] = raw.get("x-amz-date", "")
        signer = SigV4Auth(Credentials(key_id, secret), signed_service, region)
        canonical = signer.canonical_request(req)
        expected = signer.signature(signer.string_to_sign(req, canonical), req)
        if signature != expected:
            return self.query_error(start_response, "403 Forbidden", "SignatureDoesNotMatch",
                                    QUERY_SIGNATURE_TEXT)
        env["PATH_INFO"] = raw_path_unquoted(split.path or "/")
        return self.forward(service, env, start_response, body)

    # ---- SQS and SNS: signature version 2 in the query ----
    def query(self, env, start_response, service, host, raw_path, split, body):
        params = dict(parse_qsl(split.query, keep_blank_values=True))
        ctype = env.get("CONTENT_TYPE", "")
        if body and ctype.startswith("application/x-www-form-urlencoded"):
            params.update(parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        key_id = params.get("AWSAccessKeyId", "")
        secret = self.keys.get(key_id)
        if secret is None:
            return self.query_error(start_response, "403 Forbidden", "InvalidClientTokenId",
                                    "The security token included in the request is invalid.")
        if params.get("SignatureVersion") != "2" or params.get("SignatureMethod") != "HmacSHA256":
            return self.query_error(start_response, "400 Bad Request", "InvalidParameterValue",
                                    "Value for parameter SignatureVersion is invalid.")
        stamp_text = params.get("Timestamp", "")
        try:
            stamp = datetime.datetime.strptime(stamp_text, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc)
        except ValueError:
            return self.query_error(start_response, "403 Forbidden", "MissingAuthenticationToken",
                                    DATE_REQUIRED_QUERY)

        class _Request:
            pass

        req = _Request()
        req.url = "http://%s%s" % (host, raw_path)
        req.method = env["REQUEST_METHOD"]
        unsigned = {k: v for k, v in params.items() if k != "Signature"}
        _, expected = SigV2Auth(Credentials(key_id, secret)).calc_signature(req, unsigned)
        if params.get("Signature") != expected:
            return self.query_error(start_response, "403 Forbidden", "SignatureDoesNotMatch",
                                    QUERY_SIGNATURE_TEXT)
        now = datetime.datetime.now(datetime.timezone.utc)
        if now - stamp > MAX_SKEW:
            return self.query_error(
                start_response, "400 Bad Request", "RequestExpired",
                "Request has expired. Timestamp date is %s" % stamp_text)

        # The 2011-10-01 form of one attribute, which moto does not read.
        if params.get("Action") == "SetQueueAttributes" and "Attribute.Name" in params:
            params["Attribute.1.Name"] = params.pop("Attribute.Name")
            params["Attribute.1.Value"] = params.pop("Attribute.Value", "")
        # moto reads the query parameters as a form: give them to it as one.
        form = urlencode(params).encode()
        env["QUERY_STRING"] = ""
        env["PATH_INFO"] = raw_path
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded; charset=utf-8"
        env["REQUEST_METHOD"] = "POST"
        if params.get("Action") in ("ListSubscriptions", "ListSubscriptionsByTopic"):
            return self.forward_in_service_order(service, env, start_response, form)
        return self.forward(service, env, start_response, form)

    # The service lists a subscription's fields as TopicArn, Protocol, SubscriptionArn, Owner,
    # Endpoint; moto lists them in another order, which is put back here.
    SUBSCRIPTION_ORDER = ("TopicArn", "Protocol", "SubscriptionArn", "Owner", "Endpoint")

    def forward_in_service_order(self, service, env, start_response, form):
        captured = {}

        def keep(status, headers, exc_info=None):
            captured["status"], captured["headers"] = status, headers
            return lambda data: None

        body = b"".join(self.forward(service, env, keep, form))

        def reorder(member):
            fields = dict(re.findall(rb"<(\w+)>(.*?)</\1>", member.group(1), re.S))
            names = [n.encode() for n in self.SUBSCRIPTION_ORDER]
            names += [n for n in fields if n not in names]
            return b"<member>" + b"".join(
                b"<%s>%s</%s>" % (n, fields[n], n) for n in names if n in fields) + b"</member>"

        body = re.sub(rb"<member>(.*?)</member>", reorder, body, flags=re.S)
        headers = [(k, v) for k, v in captured["headers"] if k.lower() != "content-length"]
        start_response(captured["status"], headers + [("Content-Length", str(len(body)))])
        return [body]

    # ---- S3: the "Authorization: AWS id:signature" header ----
    def s3(self, env, start_response, host, raw_path, split, body):
        headers = HTTPHeaders()
        for name, value in env.get("kv.headers", []):
            headers[name] = value
        auth = headers.get("Authorization", "")
        if not auth.startswith("AWS ") or ":" not in auth:
            return self.s3_error(start_response, "403 Forbidden", "AccessDenied", "Access Denied")
        key_id, signature = auth[4:].split(":", 1)
        secret = self.keys.get(key_id)
        if secret is None:
            return self.s3_error(start_response, "403 Forbidden", "InvalidAccessKeyId",
                                 "The AWS Access Key Id you provided does not exist in our records.")
        date_text = headers.get("Date")
        try:
            date = email.utils.parsedate_to_datetime(date_text) if date_text else None
        except (TypeError, ValueError):
            date = None
        if date is None or date.tzinfo is None:
            return self.s3_error(start_response, "403 Forbidden", "AccessDenied", DATE_REQUIRED_S3)

        class _OwnDate(HmacV1Auth):
            def _get_date(self):
                return date_text

        expected = _OwnDate(Credentials(key_id, secret)).get_signature(
            env["REQUEST_METHOD"], split._replace(path=raw_path), headers)
        if signature != expected:
            return self.s3_error(start_response, "403 Forbidden", "SignatureDoesNotMatch",
                                 S3_SIGNATURE_TEXT,
                                 "<AWSAccessKeyId>%s</AWSAccessKeyId>" % key_id)
        now = datetime.datetime.now(datetime.timezone.utc)
        if abs(now - date) > MAX_SKEW:
            return self.s3_error(
                start_response, "403 Forbidden", "RequestTimeTooSkewed",
                "The difference between the request time and the current time is too large.",
                "<RequestTime>%s</RequestTime><ServerTime>%s</ServerTime>"
                "<MaxAllowedSkewMilliseconds>900000</MaxAllowedSkewMilliseconds>"
                % (date_text, email.utils.format_datetime(now, usegmt=True)))
        env["PATH_INFO"] = raw_path_unquoted(raw_path)
        return self.forward("s3", env, start_response, body)


def raw_path_unquoted(path):
    from urllib.parse import unquote
    return unquote(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True, help="folder for port, pid and request log")
    ap.add_argument("--key", action="append", default=[], help="ACCESS_KEY_ID:SECRET")
    args = ap.parse_args()
    keys = {}
    for k in args.key:
        key_id, secret = k.split(":", 1)
        keys[key_id] = secret
    os.makedirs(args.state, exist_ok=True)
    log_path = os.path.join(args.state, "requests.jsonl")
    open(log_path, "w").close()
    server = make_server("127.0.0.1", 0, Endpoint(keys, log_path), threaded=True,
                         request_handler=Handler)
    port = server.server_address[1]
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    with open(os.path.join(args.state, "pid"), "w") as f:
        f.write(str(os.getpid()))
    tmp = os.path.join(args.state, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(args.state, "port"))
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
