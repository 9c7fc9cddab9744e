"""What faulty servers and networks do to an update: each of its four requests meets every fault, and the next run makes it good.

A fault ends in one error event with the text that it has to have, or, if the platform makes the right content of it all the same, in
an update. Nothing but what is signed is ever given to the installer, and nothing outside the program's own folder changes.

With `--every-byte` each fault meets each request, and replies are cut after every byte; without, the faults take turns with the requests,
and replies are cut at the seams of their structure.
"""

from __future__ import annotations

import socket
from collections.abc import Iterator
from contextlib import ExitStack, suppress

import pytest

import faults
from bed import certificates
from bed.http_server import CLOSE, Answer, InTurn, Raw, Reply, ScriptedServer
from bed.snapshot import nothing_else_changes
from bed.windows import FinishedRun
from faults import Fault, Message
from world import DESCRIPTION, FAILED, PACKAGE, Bed, World

PHASES = [DESCRIPTION + ".minisig", DESCRIPTION, PACKAGE + ".minisig", PACKAGE]
NAMES = ["description.minisig", "description", "package.minisig", "package"]
CONTENT = b"the content of a small package\n" * 9
TAKEN = "taken"
MEGABYTE = 1048576
ELSEWHERE = "/elsewhere"
SECURE_HOST = "packages.tavrin.example"

# What stands for a reply while tests are collected: of the same form, since only positions and names matter there.
FORM = {"description.minisig": Message(b"x" * 284), "description": Message(b"x" * 67), "package.minisig": Message(b"x" * 284),
        "package": Message(CONTENT)}


def kinds(good: Message, next_one: Message) -> dict[str, Fault]:
    """All faults but the cuts, by their names."""
    return {f"{group}, {name}": fault for group, found in (
        ("length", faults.wrong_lengths(good)), ("chunks", faults.chunks(good)), ("repeated", faults.repetitions(good, next_one)),
        ("status", faults.statuses(good)), ("head", faults.heads(good))) for name, fault in found.items()}


def pytest_generate_tests(metafunc: pytest.Metafunc) -> None:
    """Which fault meets which request."""
    every = metafunc.config.getoption("--every-byte")
    # An emulated program is ten times as slow.
    step = 5 if metafunc.config.getoption("--arch") == "arm64" else 1
    if "position" in metafunc.fixturenames:
        reset = "reset" in metafunc.function.__name__
        cases = []
        for name, form in FORM.items():
            places = list(range(len(form.whole))) if every else faults.boundaries(form.whole)
            # A reset within the headers is left out: Wine's own HTTP service then counts the failed read as minus one byte, and now
            # and again crashes on copying what it believes to have.
            cases += [(name, place) for place in places if not reset or not len(form.status_line) <= place < len(form.head)]
        metafunc.parametrize(("request_name", "position"), cases if every else cases[::(step + 1) // 2])
        return
    for fixture, names in (("kind", list(kinds(FORM["description"], FORM["description"]))), ("location", list(REDIRECTIONS))):
        if fixture in metafunc.fixturenames:
            named = [(NAMES[number % 4], name) for number, name in enumerate(names)
                     if number % 4 == 0 or not name.startswith("status, ")]
            metafunc.parametrize(("request_name", fixture),
                                 [(request, name) for request in NAMES for name in names] if every else named[::step])


@pytest.fixture(scope="module", autouse=True)
def nothing_outside_changes(bed: Bed) -> Iterator[None]:
    """All runs of this module together change nothing on the drive outside the program's own folder, and nothing in the registry."""
    fresh = World(bed)
    fresh.clean()
    registry = faults.Registry(bed.machine)
    with nothing_else_changes(bed.machine, [fresh.maker_folder]):
        yield
        fresh.clean()
    assert registry.changes() == []


def path_of(name: str) -> str:
    """The path of this request."""
    return PHASES[NAMES.index(name)]


def outer(path: str) -> str:
    """What a failure of this request is called."""
    return "Failed to load Minisign signature" if path.endswith(".minisig") else "Failed to load content"


def good_reply(world: World, path: str) -> Message:
    """What a server in order says."""
    answer = world.server.answers[path]
    assert isinstance(answer, Reply)
    return Message(answer.body)


def next_reply(world: World, path: str) -> Message:
    """What a server in order says to the program's next request."""
    return good_reply(world, PHASES[(PHASES.index(path) + 1) % 4])


def outcome(path: str, good: Message, arrives: bytes | str) -> str:
    """What a run comes to to which this arrives in the place of the good body: TAKEN, or the message of its error."""
    if isinstance(arrives, str):
        return f"{outer(path)}: {arrives}"
    if path.endswith(".minisig"):
        # What is behind the line of the signature is not read.
        needed = b"".join(good.body.splitlines(keepends=True)[:2])
        return TAKEN if arrives.startswith(needed) else f"{outer(path)}: Minisign signature is too short"
    return TAKEN if arrives == good.body else "Invalid Minisign signature"


def judge(world: World, run: FinishedRun, wanted: set[str]) -> str:
    """The run came to one of these outcomes, and to nothing else."""
    if run.exit_code == 0:
        assert TAKEN in wanted
        world.assert_installs(run)
        assert (world.store / "Halvoro.ARM64.msi").read_bytes() == CONTENT
        return TAKEN
    assert len(run.events) == 1
    message = run.events[0].strings[-1]
    assert message in wanted
    world.assert_failed(run, message)
    return message


def is_lost_with_the_connection(run: FinishedRun, path: str, answer: Answer) -> bool:
    """Whether the request after this one went out on the connection that the server was about to close behind its answer. The platform looks
    for the end before it uses a connection again, and may look too early; nothing can be said of the answer then."""
    if path == PHASES[-1] or not isinstance(answer, Raw) or answer.then != CLOSE or len(run.events) != 1:
        return False
    following = outer(PHASES[PHASES.index(path) + 1])
    return run.events[0].strings[-1] in {f"{following}: {reason}" for reason in faults.RESET_BY_PEER}


def suffer(world: World, path: str, answer: Answer, *arrives: bytes | str) -> None:
    """A run meets this answer, and the next one finds everything in order."""
    good = good_reply(world, path)
    world.answer(path, answer)
    wanted = {outcome(path, good, each) for each in arrives}
    run = world.run()
    for _ in range(3):
        if TAKEN not in wanted or not is_lost_with_the_connection(run, path, answer):
            break
        run = world.run()
    found = judge(world, run, wanted)
    if found != TAKEN:
        # The platform may ask once more, but for nothing that comes later.
        assert {each for each in world.targets if each in PHASES} == set(PHASES[:PHASES.index(path) + 1])
    heal(world)


def heal(world: World) -> None:
    """With a server in order the next run does its work, whatever the last one left."""
    world.server.reset()
    world.offer(content=CONTENT)
    world.assert_installs(world.run())
    assert (world.store / "Halvoro.ARM64.msi").read_bytes() == CONTENT


def test_a_reply_cut_at_this_byte_ends_the_run(world: World, request_name: str, position: int) -> None:
    world.offer(content=CONTENT)
    path = path_of(request_name)
    fault = faults.cut(good_reply(world, path), position)
    suffer(world, path, fault.answer, *fault.arrives)


def test_a_reply_reset_at_this_byte_ends_the_run(world: World, request_name: str, position: int) -> None:
    world.offer(content=CONTENT)
    path = path_of(request_name)
    fault = faults.cut(good_reply(world, path), position, reset=True)
    suffer(world, path, fault.answer, *fault.arrives)


def test_a_reply_with_this_fault_is_refused_or_harmless(world: World, request_name: str, kind: str) -> None:
    world.offer(content=CONTENT)
    path = path_of(request_name)
    fault = kinds(good_reply(world, path), next_reply(world, path))[kind]
    suffer(world, path, fault.answer, *fault.arrives)


# Redirections. This platform takes what is not an http or https address for a path on the same server.
REDIRECTIONS: dict[str, tuple[str, ...]] = {
    ELSEWHERE: (TAKEN,),
    "http://updates.tavrin.example/elsewhere": (TAKEN,),
    "http://packages.tavrin.example/elsewhere": (TAKEN,),
    "http://user:password@packages.tavrin.example/elsewhere": (TAKEN,),
    "http://packages.tavrin.example:8099/elsewhere": ("WinHttpReceiveResponse failed: Error 12029",),
    "http://unknown.tavrin.example/elsewhere": ("WinHttpReceiveResponse failed: Error 12007",),
    "http://": ("404",),
    "https://packages.tavrin.example/elsewhere": (TAKEN,),
    "https://proxy.tavrin.example/elsewhere": ("WinHttpReceiveResponse failed: Error 12157",),
    "file:///C:/windows/win.ini": ("404",),
    "ftp://updates.tavrin.example/elsewhere": ("404",),
    "javascript:void": ("404",),
    "\\\\updates.tavrin.example\\elsewhere": ("404",),
    "//packages.tavrin.example/elsewhere": ("404",),
    "": ("404",),
    "itself": (faults.TOO_MANY_REDIRECTIONS,),
    "in a circle": (faults.TOO_MANY_REDIRECTIONS,),
}


def test_a_redirection_is_followed_to_http_and_https_alone(world: World, bed: Bed, request_name: str, location: str) -> None:
    world.offer(content=CONTENT)
    path = path_of(request_name)
    good = good_reply(world, path)
    servers = [world.server]
    if location.startswith("https:"):
        certificate = certificates.make_server_certificate(bed.network.work, bed.authority, SECURE_HOST, name="redirected")
        servers.append(world.serve(443, certificate))
    for server in servers:
        server.answers[ELSEWHERE] = Raw((good.whole,))
    to = {"itself": path, "in a circle": "/circle"}.get(location, location)
    world.answer("/circle", Reply(b"", "302 Found", (f"Location: {path}",)))
    arrives = tuple(good.body if each == TAKEN else each for each in REDIRECTIONS[location])
    redirection = Reply(b"", "302 Found", (f"Location: {to}",))
    if location.startswith("https:") and TAKEN in REDIRECTIONS[location] and path.endswith(".minisig"):
        # What follows goes through the same connection object, which this platform has left with the other server's name and port but not
        # with its TLS: that server resets it. Windows goes back to the first server, as it does for the http addresses above.
        world.answer(path, redirection)
        judge(world, world.run(), {f"{outer(PHASES[PHASES.index(path) + 1])}: {reason}" for reason in faults.RESET_BY_PEER})
        heal(world)
    else:
        suffer(world, path, redirection, *arrives)


def test_a_circle_of_redirections_is_left_after_a_few(world: World) -> None:
    world.offer(content=CONTENT)
    world.answer(DESCRIPTION, Reply(b"", "302 Found", (f"Location: {DESCRIPTION}",)))
    world.assert_failed(world.run(), f"Failed to load content: {faults.TOO_MANY_REDIRECTIONS}")
    assert 2 < len(world.targets) < 30
    heal(world)


# Silence. How long a reply may take to begin is the system's own affair (Wine waits 21 s); the program's 30 s are for each part of the body.


@pytest.mark.any_processor
def test_a_server_that_falls_silent_is_given_up_everywhere(world: World) -> None:
    """Every silence at every request, all at the same time: as many programs, each of which meets one of them."""
    world.offer(content=CONTENT)
    wanted: list[str] = []
    turns: dict[str, InTurn] = {}
    for path in PHASES:
        good = good_reply(world, path)
        found = list(faults.silences(good).values())
        wanted += [outcome(path, good, fault.arrives[0]) for fault in found]
        turns[path] = InTurn([*(fault.answer for fault in found), Raw((good.whole,))])
        world.answer(path, turns[path])
    # Each program has a variant of its own, and with it a package file of its own.
    for number in range(len(wanted)):
        for path in PHASES[2:]:
            world.answer(path.replace(".ARM64", f".ARM64-{number}"), turns[path])
    seen = faults.EventsSince(world.machine)
    programs = [world.machine.begin(f"silence-{number}", f'"{world.bed.program}" -{number}') for number in range(len(wanted))]
    assert [each.wait(55).exit_code for each in programs] == [FAILED] * len(wanted)
    assert sorted(each.strings[-1] for each in seen.events()) == sorted(wanted)
    assert seen.commands() == []
    heal(world)


def test_a_slow_server_is_waited_for(world: World) -> None:
    world.offer(content=CONTENT)
    for path in PHASES:
        good = good_reply(world, path)
        whole, start = good.whole, len(good.head)
        world.answer(path, Raw((0.2, whole[:9], 0.2, whole[9:40], 0.2, whole[40:start], 0.2, whole[start:start + 9], 0.2, whole[start + 9:])))
    world.assert_installs(world.run())


@pytest.mark.at_length
@pytest.mark.any_processor
def test_a_server_that_takes_no_connection_is_given_up(world: World) -> None:
    with socket.socket() as full, ExitStack() as waiting:
        full.bind(("127.0.0.1", 8098))
        full.listen(0)
        # What is beyond its queue is dropped without an answer.
        for _ in range(4):
            one = waiting.enter_context(socket.socket())
            one.setblocking(False)
            with suppress(BlockingIOError):
                one.connect(("127.0.0.1", 8098))
        world.offer(url="http://packages.tavrin.example:8098/", package=None)
        world.assert_failed(world.run(), f"Failed to load Minisign signature: {faults.NO_CONNECTION_IN_TIME}")
    heal(world)


@pytest.mark.at_length
@pytest.mark.any_processor
def test_a_name_server_that_is_silent_is_given_up(world: World) -> None:
    with world.bed.network.silent_name_server():
        world.offer(url="http://slow.tavrin.example/", package=None)
        world.assert_failed(world.run(), "Failed to load Minisign signature: WinHttpSendRequest failed: Error 12002")
    heal(world)


@pytest.mark.at_length
@pytest.mark.any_processor
def test_a_handshake_that_is_silent_is_given_up(world: World) -> None:
    with ScriptedServer(8443, instead_of_tls=Raw((faults.SILENCE,))):
        world.offer(url="https://packages.tavrin.example:8443/", package=None)
        world.assert_failed(world.run(), "Failed to load Minisign signature: WinHttpSendRequest failed: Error 12157")
    heal(world)


# Replies without end


@pytest.mark.any_processor
@pytest.mark.parametrize("what", list(faults.endless(Message(b""), 0)))
@pytest.mark.parametrize("request_name", ["description.minisig", "package"])
def test_a_head_without_end_ends_the_run(world: World, request_name: str, what: str) -> None:
    """How much of a head is read is for the platform to say: Windows takes 64 KB of it, Wine all that comes."""
    world.offer(content=CONTENT)
    path = path_of(request_name)
    fault = faults.endless(good_reply(world, path), 4 * MEGABYTE)[what]
    suffer(world, path, fault.answer, *fault.arrives)


@pytest.mark.any_processor
@pytest.mark.parametrize("what", list(faults.endless_bodies(Message(b""), 0)))
@pytest.mark.parametrize("request_name", ["description.minisig", "description", "package.minisig"])
def test_a_body_without_end_fills_no_memory(world: World, request_name: str, what: str) -> None:
    world.offer(content=CONTENT)
    path = path_of(request_name)
    world.answer(path, faults.endless_bodies(good_reply(world, path), 64 * MEGABYTE)[what])
    seen = faults.EventsSince(world.machine)
    program = world.machine.begin("endless", f'"{world.bed.program}"')
    assert faults.peak_memory("lumaris.exe", program) < 48 * MEGABYTE
    assert program.wait().exit_code == FAILED
    assert [each.strings[-1] for each in seen.events()] == [f"{outer(path)}: larger than 65536 bytes"]
    # What has left the server and was not read by the program was on its way: it is the system's.
    assert world.server.repeated < 16 * MEGABYTE
    heal(world)


@pytest.mark.any_processor
@pytest.mark.parametrize("what", list(faults.endless_bodies(Message(b""), 0)))
def test_a_package_far_too_long_fills_no_memory(world: World, what: str) -> None:
    """It is written to the disk while it comes, up to its limit, which is 48 MB in a build for tests. What it leaves is removed."""
    world.offer(content=CONTENT)
    world.answer(PACKAGE, faults.endless_bodies(good_reply(world, PACKAGE), 64 * MEGABYTE)[what])
    seen = faults.EventsSince(world.machine)
    program = world.machine.begin("endless", f'"{world.bed.program}"')
    assert faults.peak_memory("lumaris.exe", program) < 48 * MEGABYTE
    assert program.wait().exit_code == FAILED
    assert [each.strings[-1] for each in seen.events()] == ["Failed to load content: package larger than 50331648 bytes"]
    assert world.server.repeated >= 40 * MEGABYTE
    assert not (world.store / "Halvoro.ARM64.msi").exists()
    heal(world)
