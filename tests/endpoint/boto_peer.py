#!/usr/bin/env python3
"""boto3 as the other side of an interoperation test, through the local endpoint.

  boto_peer.py PORT send QUEUE_URL BODY      -> prints the new message's ID
  boto_peer.py PORT receive QUEUE_URL        -> prints the body of one message (deleting it)
"""
import os
import sys

import boto3
from botocore.config import Config

# The test-only credential that the local endpoint accepts, defined once beside it.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "credential.txt")) as f:
    KEY_ID, SECRET = f.read().split()[:2]


def main():
    port, action, url = sys.argv[1:4]
    client = boto3.client(
        "sqs", region_name="us-east-1", aws_access_key_id=KEY_ID, aws_secret_access_key=SECRET,
        endpoint_url="http://sqs.us-east-1.amazonaws.com",
        config=Config(proxies={"http": "http://127.0.0.1:%s" % port}, retries={"max_attempts": 1}))
    if action == "send":
        print(client.send_message(QueueUrl=url, MessageBody=sys.argv[4])["MessageId"])
    elif action == "receive":
        msgs = client.receive_message(QueueUrl=url, MaxNumberOfMessages=1).get("Messages", [])
        if not msgs:
            sys.exit(1)
        client.delete_message(QueueUrl=url, ReceiptHandle=msgs[0]["ReceiptHandle"])
        sys.stdout.write(msgs[0]["Body"])
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
