"""Checks a publisher key setting: base64 (standard alphabet, padded) of an
uncompressed P-256 public key, i.e. 0x04, X, Y with y^2 = x^3 - 3x + b (mod p).
Prints nothing and exits 0 when it is one; otherwise prints the reason, exits 1.

    python3 check_update_key.py BASE64
"""
import base64
import binascii
import sys

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B


def reason(text):
    try:
        point = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return "it is not base64 text (standard alphabet, padded)"
    if base64.b64encode(point).decode() != text:
        return "it is not canonical base64 text"
    if len(point) != 65 or point[0] != 4:
        return f"it decodes to {len(point)} bytes, not 65 beginning with 0x04 (an uncompressed point)"
    x, y = int.from_bytes(point[1:33], "big"), int.from_bytes(point[33:], "big")
    # P-256's cofactor is 1: a point on the curve is in the group the signatures use.
    if x >= P or y >= P or (y * y - (x ** 3 - 3 * x + B)) % P != 0:
        return "the point is not on the P-256 curve"
    return None


if __name__ == "__main__":
    problem = reason(sys.argv[1])
    if problem:
        print(problem)
    sys.exit(1 if problem else 0)
