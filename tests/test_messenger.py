import pytest

from vuzoduvo import Geometry, Messenger


def test_subscribe_keeps_one_entry_per_slot_and_publishes_in_order():
    hub = Messenger()
    seen = []

    def first(value):
        seen.append(("first", value))

    def second(value):
        seen.append(("second", value))

    hub.subscribe("progress", first)
    hub.subscribe("progress", first)
    hub.subscribe(key="progress", slot=second)
    assert hub.subscribers == {"progress": [first, second]}
    assert hub.publish("progress", 5) is None
    assert seen == [("first", 5), ("second", 5)]


@pytest.mark.parametrize("args", [(), ("nothing",), (None, 1), ("nothing", 1)], ids=["no-args", "unknown", "none", "unknown-value"])
def test_publish_without_subscribers_does_nothing(args):
    hub = Messenger()
    hub.subscribe("progress", print)
    assert hub.publish(*args) is None


def test_failing_slot_is_reported_and_delivery_goes_on(capsys):
    hub = Geometry()
    got = []

    def bad(value):
        raise ValueError("bad")

    hub.subscribe("progress", bad)
    hub.subscribe("progress", got.append)
    hub.publish("progress", {"index": 1, "count": 2})
    assert capsys.readouterr().out == "Error in message slot: bad\n"
    assert got == [{"index": 1, "count": 2}]


def test_exceptions_outside_the_exception_family_propagate():
    hub = Messenger()

    def stop(value):
        raise KeyboardInterrupt

    hub.subscribe("k", stop)
    with pytest.raises(KeyboardInterrupt):
        hub.publish("k", 1)


def test_delivery_reads_the_live_list():
    hub = Messenger()
    calls = []

    def late(value):
        calls.append("late")

    def adder(value):
        calls.append("adder")
        hub.subscribe("k", late)

    def remover(value):
        calls.append("remover")
        hub.unsubscribe("k", remover)

    # A slot added during delivery is reached in the same walk.
    hub.subscribe("k", adder)
    hub.publish("k", 0)
    assert calls == ["adder", "late"]
    # A slot removing itself shifts the list: the walk skips its neighbour.
    calls.clear()
    hub.unsubscribe()
    hub.subscribe("k", remover)
    hub.subscribe("k", late)
    hub.publish("k", 0)
    assert calls == ["remover"]
    assert hub.subscribers == {"k": [late]}


SUBSCRIBE_REFUSALS = [
    (("progress", 5), "The [messageSlot - 5] parameter must be a callable function."),
    (("progress", None), "The [messageSlot] parameter should not be empty."),
    (("progress", 0), "The [messageSlot] parameter should not be empty."),
    (("", print), "The [messageKey] parameter should not be empty."),
]


@pytest.mark.parametrize("args,message", SUBSCRIBE_REFUSALS, ids=["not-callable", "none", "falsy", "empty-key"])
def test_subscribe_refusals(args, message):
    hub = Messenger()
    with pytest.raises(TypeError) as info:
        hub.subscribe(*args)
    assert str(info.value) == message
    assert hub.subscribers == {}


def test_unsubscribe_forms():
    hub = Messenger()

    def slot(value):
        pass

    def other(value):
        pass

    hub.subscribe("a", slot)
    hub.subscribe("b", slot)
    hub.unsubscribe("a", slot)
    assert hub.subscribers == {"a": [], "b": [slot]}
    hub.publish("a", 1)
    hub.unsubscribe("b")
    assert hub.subscribers == {"a": []}
    with pytest.raises(TypeError, match=r"^The \[messageKey - zz\] parameter not found\.$"):
        hub.unsubscribe("zz", slot)
    hub.subscribe("a", slot)
    with pytest.raises(TypeError, match=r"^The \[messageSlot - other\] parameter not found\.$"):
        hub.unsubscribe("a", other)
    with pytest.raises(TypeError, match=r"^The \[messageSlot - 7\] parameter not found\.$"):
        hub.unsubscribe("a", 7)
    hub.unsubscribe()
    assert hub.subscribers == {}
    hub.subscribe("a", slot)
    hub.unsubscribe("", slot)
    assert hub.subscribers == {}


def test_the_same_slot_under_several_keys_and_equality_membership():
    hub = Messenger()
    hub.subscribe("a", print)
    hub.subscribe("b", print)
    assert hub.subscribers == {"a": [print], "b": [print]}
