"""Call overhead of the shared base: the cheapest operations of the module."""
from harness import Case

import vuzoduvo


class PlainMessenger:
    """The messenger's publish written in plain Python, for comparison."""

    def __init__(self):
        self.subscribers = {}

    def publish(self, key=None, value=None):
        if not isinstance(key, (str, type(None))):
            raise TypeError("key")
        if key not in self.subscribers:
            return
        for slot in self.subscribers[key]:
            try:
                slot(value)
            except Exception as e:
                print(f"Error in message slot: {e}")


def plain_bytes_integer(data):
    if type(data) is not bytes:
        raise TypeError("data")
    return int.from_bytes(data, "little")


def cases():
    one = b"\x07"
    hub = vuzoduvo.Messenger()
    plain = PlainMessenger()
    return [
        Case("bytesInteger of one byte", lambda: vuzoduvo.TarnisBase.bytesInteger(one),
             "plain Python", lambda: plain_bytes_integer(one)),
        Case("publish, no subscribers", lambda: hub.publish("progress", 1),
             "plain Python", lambda: plain.publish("progress", 1)),
    ]
