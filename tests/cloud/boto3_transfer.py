#!/usr/bin/env python3
"""boto3's side of the interoperation test: put or get one S3 object through the local endpoint.

    boto3_transfer.py put|get PORT KEY_ID SECRET /bucket/key FILE

Requests go to the service's own host name through the endpoint as HTTP proxy, signed with the
"AWS id:signature" header scheme that the endpoint verifies.
"""
import sys

import boto3
from botocore.config import Config


def main():
    op, port, key_id, secret, path, local = sys.argv[1:7]
    bucket, key = path.lstrip("/").split("/", 1)
    s3 = boto3.client(
        "s3",
        region_name="us-east-1",
        endpoint_url="http://s3.amazonaws.com",
        aws_access_key_id=key_id,
        aws_secret_access_key=secret,
        config=Config(
            signature_version="s3",
            s3={"addressing_style": "path"},
            proxies={"http": "http://127.0.0.1:%s" % port},
            request_checksum_calculation="when_required",
            response_checksum_validation="when_required",
            retries={"max_attempts": 1},
        ),
    )
    if op == "put":
        with open(local, "rb") as f:
            s3.put_object(Bucket=bucket, Key=key, Body=f.read())
    elif op == "get":
        body = s3.get_object(Bucket=bucket, Key=key)["Body"].read()
        with open(local, "wb") as f:
            f.write(body)
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
