"""python-can interface to the candev instrument and its simulated CAN network.

``can.Bus(interface="candev", channel="virtual", bitrate=500000)`` is a node
of the ISO 11898-1 network named by the channel: every candev bus of the
process opened on the same name (any name) is a node of that one network,
with its own error counters, transmit queue and receive queue. What one
sends the others receive, acknowledged as on a real bus; ``state`` is the
node's (ACTIVE, PASSIVE, or ERROR for bus off) and ``tec``/``rec`` its
counters; ``can_filters`` act at the node.

By default bus time follows the wall clock: frames are sent when they are
due, ``recv(timeout)`` waits in real time, and timestamps are epoch seconds.
``timing="as-fast-as-possible"`` runs the bus only as far as sends and
receptions need, for fast tests.

``periodic="100#0102@10ms,200#03@1s"`` adds a node per frame sending it at
that period (from a command line: ``--periodic=100#0102@10ms``).

``instrument=True`` (or ``device_port=``, a ``candev.Port`` subclass or a
``candev.VirtualInstrument``) drives the instrument through the device
library instead: ``send`` is SendFrame, ``send_injected`` sends with
injection options, ``recv`` delivers the records ReadFrames fetches and the
errors the virtual instrument's bus detected as SocketCAN error frames.
With a ``candev.VirtualInstrument`` the instrument is also on the channel's
network, bridged frame by frame through a node of its own there: what the
instrument sends (without injection) the network's buses receive, and what
they send arrives at the instrument as a frame of another node on its bus.
The two buses keep their own bits, errors and counters: an injection's
errors stay on the instrument's bus.

``fd=True, data_bitrate=2000000`` makes the channel's network CAN FD: its
nodes are FD-enabled and send ``is_fd`` messages as FD frames of up to 64
bytes, the data phase at the data bit rate when ``bitrate_switch`` is set;
``error_state_indicator`` is the sending node's own error state, whatever
the message says. ``fd=True`` alone carries FD frames at the one bit rate,
without a bit-rate switch. Every bus on a channel name agrees on ``fd`` and
both rates. Error frames of an error in an FD frame arrive with ``is_fd``
and the detecting node's state as ``error_state_indicator``. The instrument
stays classical.
"""

import collections
import threading
import time
import warnings
from typing import Any, Deque, Dict, List, Optional, Tuple

import can
import candev

__all__ = ["CandevBus"]

CAN_ERR_MASK = 0x1FFFFFFF
WALL_CLOCK = "wall-clock"
AS_FAST_AS_POSSIBLE = "as-fast-as-possible"
# Error frames the instrument bus keeps until recv; beyond, the oldest are dropped and counted.
MOST_QUEUED = 4096
# The most bits a send or recv runs the network when time does not follow the wall clock.
MOST_QUIET_BITS = 1_000_000

_TRUE = {"1", "true", "yes", "on"}
_FALSE = {"0", "false", "no", "off", ""}


def _flag(name: str, value: Any) -> bool:
    """A bool from a keyword, a config file or the environment ('False' is False)."""
    if isinstance(value, str):
        text = value.strip().lower()
        if text in _TRUE:
            return True
        if text in _FALSE:
            return False
        raise can.CanInitializationError(f"candev {name}={value!r} is not a yes/no value")
    return bool(value)


def _number(name: str, value: Any, convert=int) -> Any:
    if isinstance(value, str):
        try:
            return convert(value.strip(), 0) if convert is int else convert(value.strip())
        except ValueError:
            raise can.CanInitializationError(f"candev {name}={value!r} is not a number") from None
    return value


_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0}


def _periodic_frames(text: str) -> List[Tuple[candev.Frame, float]]:
    """'100#0102@10ms,200#03@1s': (frame, period in seconds) each."""
    out = []
    for item in filter(None, (piece.strip() for piece in str(text).split(","))):
        frame_text, at, period_text = item.partition("@")
        if not at:
            raise can.CanInitializationError(f"candev periodic frame '{item}' needs its period: ID#DATA@10ms")
        unit = next((u for u in ("us", "ms", "s") if period_text.endswith(u)), "ms")
        number = period_text[: -len(unit)] if period_text.endswith(unit) else period_text
        try:
            frame = candev.Frame.parse(frame_text)
            period = float(number) * _UNITS[unit]
        except ValueError as error:
            raise can.CanInitializationError(f"candev periodic frame '{item}': {error}") from None
        if not period > 0:
            raise can.CanInitializationError(f"candev periodic frame '{item}': the period must be above 0")
        out.append((frame, period))
    return out


class _Network:
    """One channel name's network, shared by the buses opened on it, and the
    wall-clock origin of its bus time."""

    def __init__(self, name: str, bitrate: int, fd: bool = False, data_bitrate: Optional[int] = None) -> None:
        self.name = name
        self.channel = candev.Channel(bitrate, data_bitrate, fd=fd)
        self.bitrate = bitrate
        self.fd = fd
        self.data_bitrate = data_bitrate
        self.start = time.monotonic()
        self.epoch = time.time()
        self.users = 0
        self.lock = threading.RLock()
        self.periodic: List[List[Any]] = []  # [node, frame, period in bits, next bit, owner]
        self.timed: List[List[Any]] = []  # [bit, action, owner]: a scenario's attacks starting and ending

    def seconds(self, bit: int) -> float:
        return self.epoch + bit / self.bitrate

    def run_to(self, bit: int) -> None:
        """Steps to bit, queueing each periodic frame and taking each timed
        action at its own bit on the way."""
        while True:
            due = min((p for p in self.periodic if p[3] <= bit), key=lambda p: p[3], default=None)
            action = min((t for t in self.timed if t[0] <= bit), key=lambda t: t[0], default=None)
            if action is not None and (due is None or action[0] <= due[3]):
                self.channel.run_to(action[0])
                self.timed.remove(action)
                action[1]()
                continue
            if due is None:
                break
            self.channel.run_to(due[3])
            self.channel.send(due[0], due[1])
            due[3] += due[2]
        self.channel.run_to(bit)

    def _take_timed(self) -> None:
        for action in sorted((t for t in self.timed if t[0] <= self.channel.bit), key=lambda t: t[0]):
            self.timed.remove(action)
            action[1]()

    def settle(self) -> None:
        """Time that follows no clock: runs until every frame waiting went out,
        the periodic frames due meanwhile with them."""
        while True:
            self.channel.run_until_quiet(MOST_QUIET_BITS)
            self._take_timed()
            due = [p for p in self.periodic if p[3] <= self.channel.bit]
            if not due:
                return
            for p in due:
                self.channel.send(p[0], p[1])
                p[3] += p[2]

    def follow_wall_clock(self) -> None:
        self.run_to(int((time.monotonic() - self.start) * self.bitrate))


_networks: Dict[str, _Network] = {}
_networks_lock = threading.Lock()


def _scenario_plan(scenario: Any) -> Dict[str, Any]:
    """A scenario read by the tool's reader, refused when a channel's network
    cannot play it: its nodes join with their own timing, clocks and options,
    and its attacks drive frames (no sends, disturbances or periods)."""
    try:
        plan = candev.scenario_plan(scenario)
    except (ValueError, TypeError) as error:
        raise can.CanInitializationError(f"candev scenario={scenario!r}: {error}") from error
    for w in plan["warnings"]:
        warnings.warn(f"candev scenario: {w}", stacklevel=3)
    for k, a in enumerate(plan["actions"]):
        if a["kind"] != "attack" or a["frame"] is None or a["injects"] or a["period_ms"] or a["victim_frame"] is None:
            raise can.CanInterfaceNotImplementedError(
                f"candev scenario={scenario!r}: instrument[{k}] is more than an attack with a frame on a node that "
                "sends one; a channel plays only those (run it with candev.run_scenario)")
    return plan


def _rates(bitrate: int, fd: bool, data_bitrate: Optional[int]) -> str:
    if not fd:
        return f"{bitrate} bit/s classical"
    return f"{bitrate} bit/s FD" + (f" with data at {data_bitrate} bit/s" if data_bitrate is not None else " at one rate")


def _open_network(name: str, bitrate: int, fd: bool = False, data_bitrate: Optional[int] = None) -> _Network:
    with _networks_lock:
        network = _networks.get(name)
        if network is None:
            try:
                network = _Network(name, bitrate, fd, data_bitrate)
            except ValueError as error:
                raise can.CanInitializationError(f"candev channel {name!r}: {error}") from error
            _networks[name] = network
        elif (network.bitrate, network.fd, network.data_bitrate) != (bitrate, fd, data_bitrate):
            raise can.CanInitializationError(
                f"candev channel {name!r} runs at {_rates(network.bitrate, network.fd, network.data_bitrate)}; "
                f"a bus at {_rates(bitrate, fd, data_bitrate)} cannot join it")
        network.users += 1
        return network


def _close_network(network: _Network) -> None:
    with _networks_lock:
        network.users -= 1
        if network.users == 0 and _networks.get(network.name) is network:
            del _networks[network.name]


class CandevBus(can.BusABC):
    """A CAN bus through the candev device library, or a node of a candev network."""

    def __init__(
        self,
        channel: Any = "virtual",
        can_filters: Optional[can.typechecking.CanFilters] = None,
        bitrate: Any = 500000,
        timing_word: Optional[Any] = None,
        sample_rate: Any = 100_000_000,
        receive_own_messages: Any = False,
        device_port: Any = None,
        instrument: Any = False,
        timing: str = WALL_CLOCK,
        periodic: Optional[str] = None,
        scenario: Optional[Any] = None,
        fd: Any = False,
        data_bitrate: Optional[Any] = None,
        poll_interval: Any = 0.001,
        **kwargs: Any,
    ) -> None:
        """
        :param channel: the network's name: buses on one name share it.
        :param bitrate: bit/s; the timing word is the best of those giving it
            exactly, else the nearest within 0.5 % (as ``candev timing --bitrate``).
        :param timing_word: an SJA1000-layout timing word in place of ``bitrate``.
        :param sample_rate: the sample memory's samples/s (SetTiming; instrument only).
        :param receive_own_messages: own frames are received too.
        :param device_port: a ``candev.VirtualInstrument`` or ``candev.Port`` to drive.
        :param instrument: drive a virtual instrument of the bus's own through the device library.
        :param timing: ``"wall-clock"`` (bus time follows it) or ``"as-fast-as-possible"``.
        :param periodic: frames other nodes send periodically, ``"ID#DATA@PERIOD,..."``.
        :param scenario: a scenario (file path, built-in name or dict in the
            ``candev scenario`` format) whose nodes and attacks join the
            channel's network from the moment the bus opens.
        :param fd: the channel's network is CAN FD: its nodes send and receive FD frames.
        :param data_bitrate: bit/s of an FD frame's data phase (with ``fd``): a
            data bit is a whole number of 3 to 16 quanta of the nominal bit's 16;
            none: FD frames at the one rate, without a bit-rate switch.
        :param poll_interval: seconds between polls while ``recv`` waits.
        """
        self._closed = True  # until opened: shutdown() has nothing to end
        self.fd = _flag("fd", fd)
        self.data_bitrate = None if data_bitrate is None else _number("data_bitrate", data_bitrate)
        if self.data_bitrate is not None and not self.fd:
            raise can.CanInitializationError("candev data_bitrate is the FD data phase's: give fd=True with it")
        if self.fd and (device_port is not None or _flag("instrument", instrument)):
            raise can.CanInitializationError("the candev instrument is classical: fd=True is for a channel's network")
        plan = _scenario_plan(scenario) if scenario is not None else None
        if plan is not None and (device_port is not None or _flag("instrument", instrument)):
            raise can.CanInterfaceNotImplementedError(
                f"candev scenario={scenario!r}: a scenario joins a channel's network, not the instrument's bus")
        if timing not in (WALL_CLOCK, AS_FAST_AS_POSSIBLE):
            raise can.CanInitializationError(
                f"candev timing={timing!r}: give {WALL_CLOCK!r} or {AS_FAST_AS_POSSIBLE!r}")
        self.wall_clock = timing == WALL_CLOCK
        own = _flag("receive_own_messages", receive_own_messages)
        self.poll_interval = _number("poll_interval", poll_interval, float)
        try:
            if timing_word is None:
                words = candev.Timing.for_bitrate(_number("bitrate", bitrate))
                if not words:
                    raise ValueError(f"no timing word gives {bitrate} bit/s within 0.5 % from the 16 MHz controller clock")
                timing_word = words[0]
            self.timing = candev.Timing(_number("timing_word", timing_word))
        except (ValueError, TypeError, OverflowError) as error:
            raise can.CanInitializationError(str(error)) from error
        self.channel = channel
        self._received: Deque[can.Message] = collections.deque()
        self._lock = threading.Lock()
        self.overflow = 0
        self.instrument = None
        self.device = None
        self._network: Optional[_Network] = None
        self._attacks = False  # a scenario of this bus's attacks its network's nodes
        self._bridge: Optional[_Network] = None  # the channel's network the instrument is bridged to
        if device_port is not None or _flag("instrument", instrument):
            self._open_instrument(device_port, sample_rate, own)
            if self.instrument is not None:
                self._open_bridge(str(channel))
            where = "instrument"
        else:
            if plan is not None and plan["bitrate"] != self.timing.bitrate:
                raise can.CanInitializationError(
                    f"candev scenario {plan['name']!r} runs at {plan['bitrate']} bit/s, the bus at {self.timing.bitrate}")
            self._open_node(str(channel), own, periodic, plan)
            where = "network"
        self.channel_info = f"candev {where} {channel} at {_rates(self.timing.bitrate, self.fd, self.data_bitrate)}"
        self._closed = False
        super().__init__(channel=channel, can_filters=can_filters, **kwargs)

    # ---- opening ----

    def _open_instrument(self, port: Any, sample_rate: Any, own: bool) -> None:
        if port is None:
            port = candev.VirtualInstrument()
        self.port = port
        self.instrument = port if isinstance(port, candev.VirtualInstrument) else None
        try:
            self.device = candev.Device(port)
        except TypeError as error:
            raise can.CanInitializationError(str(error)) from error
        self._seen_transmission = -1
        self._bus_errors: Deque[can.Message] = collections.deque()
        self._start = time.monotonic()
        self.epoch = time.time()
        try:
            self.device.set_timing(self.timing, sample_rate)
            self.device.start()
            self.device.set_send_flag(1 if own else 0)
        except (candev.DeviceError, ValueError) as error:
            self.device.release()
            raise can.CanInitializationError(str(error)) from error

    def _open_bridge(self, name: str) -> None:
        try:
            network = _open_network(name, self.timing.bitrate)
        except can.CanInitializationError:
            self.device.release()
            raise
        with network.lock:
            if network.channel.nodes + 1 > candev.Channel.most_nodes:
                _close_network(network)
                self.device.release()
                raise can.CanInitializationError(
                    f"the channel holds at most {candev.Channel.most_nodes} nodes; it has {network.channel.nodes}")
            self._bridge_node = network.channel.join(False)
        self._bridge = network

    def _settle(self, network: _Network) -> None:
        """Brings the network's time up to now: the wall clock, or as far as its frames need (lock held)."""
        if self.wall_clock:
            network.follow_wall_clock()
        else:
            network.settle()

    def _bridge_out(self, msg: can.Message) -> None:
        """A frame the instrument sent goes on the channel's network from its node there."""
        if self._bridge is None:
            return
        with self._bridge.lock:
            if self._bridge.channel.nodes == 1:
                return  # nobody else on the channel: unacknowledged, it would be sent again and again
            frame = self._frame_of(msg)
            self._settle(self._bridge)
            if self._bridge.channel.send(self._bridge_node, frame):
                if not self.wall_clock:
                    self._bridge.settle()
            else:
                self.overflow += 1  # the bridge node's transmit queue was full: the network misses it

    def _bridge_in(self) -> None:
        """Frames the channel's other nodes sent reach the instrument's bus."""
        if self._bridge is None:
            return
        with self._bridge.lock:
            self._settle(self._bridge)
            arrivals = self._bridge.channel.take(self._bridge_node)
        for a in arrivals:
            if not a.error and not a.own:
                self.instrument.put_frame(a.frame)

    def _open_node(self, name: str, own: bool, periodic: Optional[str], plan: Optional[Dict[str, Any]] = None) -> None:
        frames = _periodic_frames(periodic) if periodic else []
        scenario_nodes = plan["nodes"] if plan is not None else []
        network = _open_network(name, self.timing.bitrate, self.fd, self.data_bitrate)
        try:
            with network.lock:
                # Counted before any node joins: a network never lets a node go.
                needed = 1 + len(frames) + len(scenario_nodes)
                if network.channel.nodes + needed > candev.Channel.most_nodes:
                    raise ValueError(f"the channel holds at most {candev.Channel.most_nodes} nodes; "
                                     f"it has {network.channel.nodes} and this bus needs {needed}")
                self.node = network.channel.join(own)
                for frame, period in frames:
                    node = network.channel.join(False)
                    bits = max(1, round(period * network.bitrate))
                    network.periodic.append([node, frame, bits, network.channel.bit, self])
                if plan is not None:
                    self._join_scenario(network, plan)
        except ValueError as error:
            with network.lock:
                network.periodic = [p for p in network.periodic if p[4] is not self]
                network.timed = [t for t in network.timed if t[2] is not self]
            _close_network(network)
            raise can.CanInitializationError(str(error)) from error
        self._network = network
        self.epoch = network.epoch

    def _join_scenario(self, network: _Network, plan: Dict[str, Any]) -> None:
        """The scenario's nodes with their periodic frames, and its attacks
        started and stopped at their times, from the channel's bit now."""
        now = network.channel.bit
        bits = lambda ms: round(ms * network.bitrate / 1000)
        nodes = []
        for n in plan["nodes"]:
            node = network.channel.join(False, setup=n["setup"])
            nodes.append(node)
            for frame, period_ms, offset_ms in n["frames"]:
                network.periodic.append([node, frame, max(1, bits(period_ms)), now + bits(offset_ms), self])
        for a in plan["actions"]:
            victim, frame, victim_frame = nodes[a["victim"]], a["frame"], a["victim_frame"]
            start = lambda v=victim, f=frame, vf=victim_frame: network.channel.attack(v, f, vf)
            self._attacks = True
            network.timed.append([now + bits(a["from_ms"]), start, self])
            if a["until_ms"] is not None:
                network.timed.append([now + bits(a["until_ms"]), network.channel.stop_attack, self])

    @property
    def network(self) -> Optional[candev.Channel]:
        """The channel's network, a ``candev.Channel`` (``node`` is this bus's node on it); None on the instrument."""
        return None if self._network is None else self._network.channel

    # ---- state ----

    @property
    def state(self) -> can.BusState:
        """The node's state: ACTIVE, PASSIVE, or ERROR for bus off."""
        state = self.counters.state
        return {"error-active": can.BusState.ACTIVE, "error-passive": can.BusState.PASSIVE}.get(state, can.BusState.ERROR)

    @state.setter
    def state(self, new_state: can.BusState) -> None:
        raise can.CanInterfaceNotImplementedError("a candev node's state follows its error counters; it cannot be set")

    @property
    def counters(self) -> candev.NodeCounters:
        """The node's transmit and receive error counters and its state."""
        self._check_open()
        if self._network is not None:
            with self._network.lock:
                self._follow()
                return self._network.channel.counters(self.node)
        if self.instrument is None:
            raise can.CanInterfaceNotImplementedError("a driver port's bus has no node counters to read")
        return self.instrument.counters(self.instrument.host_node)

    @property
    def tec(self) -> int:
        return self.counters.tec

    @property
    def rec(self) -> int:
        return self.counters.rec

    def _apply_filters(self, filters: Optional[can.typechecking.CanFilters]) -> None:
        if self._network is None:
            return  # python-can filters in software
        node_filters = None
        if filters:
            node_filters = [(f["can_id"], f["can_mask"], f.get("extended")) for f in filters]
        with self._network.lock:
            self._network.channel.set_filters(self.node, node_filters)

    # ---- sending ----

    def _check_open(self) -> None:
        if self._closed:
            raise can.CanOperationError("the candev bus is shut down")

    def _follow(self) -> None:
        """Brings bus time up to the wall clock (network lock held)."""
        if self.wall_clock:
            self._network.follow_wall_clock()

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        """Network: queues the frame at the node (waiting up to timeout for room).
        Instrument: SendFrame, which waits until the instrument sent it."""
        self._check_open()
        if self._network is None:
            self._send(msg, None)
            return
        if msg.is_error_frame:
            raise can.CanOperationError("candev sends data and remote frames only")
        frame = self._fd_frame_of(msg) if msg.is_fd else self._frame_of(msg)
        deadline = None if timeout is None else time.monotonic() + timeout
        network = self._network
        while True:
            with network.lock:
                self._follow()
                if network.channel.send(self.node, frame):
                    if not self.wall_clock:
                        network.settle()
                    return
                if not self.wall_clock:
                    network.settle()
            if deadline is not None and time.monotonic() >= deadline:
                raise can.CanOperationError("the node's transmit queue stayed full")
            time.sleep(self.poll_interval)

    def _fd_frame_of(self, msg: can.Message) -> candev.FdFrame:
        """An FD frame, its data padded with zeros to the next FD length as SocketCAN pads it."""
        if not self.fd:
            raise can.CanOperationError("an FD message on a classical candev bus: open it with fd=True")
        if msg.is_remote_frame:
            raise can.CanOperationError("CAN FD has no remote frames")
        if msg.bitrate_switch and self.data_bitrate is None:
            raise can.CanOperationError("the candev bus has no data_bitrate: an FD message goes without bitrate_switch")
        data = bytes(msg.data)
        if len(data) > 64:
            raise can.CanOperationError(f"an FD frame carries at most 64 bytes, not {len(data)}")
        length = next(n for n in (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64) if n >= len(data))
        try:
            return candev.FdFrame(msg.arbitration_id, data + bytes(length - len(data)), extended=msg.is_extended_id,
                                  brs=msg.bitrate_switch)
        except ValueError as error:
            raise can.CanOperationError(str(error)) from error

    @staticmethod
    def _frame_of(msg: can.Message) -> candev.Frame:
        try:
            data = b"" if msg.is_remote_frame else bytes(msg.data)
            return candev.Frame(msg.arbitration_id, data, extended=msg.is_extended_id, remote=msg.is_remote_frame,
                                dlc=msg.dlc)
        except ValueError as error:
            raise can.CanOperationError(str(error)) from error

    def send_injected(self, msg: can.Message, injection: Optional[candev.Injection] = None, **options: Any) -> None:
        """SendFrame with injection options: a ``candev.Injection``, or its keywords
        (``toggle="CRC+STUFF"``, ``crc_mask=0x4000``, ``window=(80, 20)``, ...), at the
        bus's bit rate unless ``bitrate`` is given. Instrument buses only."""
        self._check_open()
        if self.device is None:
            raise can.CanInterfaceNotImplementedError("injection needs the instrument: open the bus with instrument=True")
        if injection is None:
            options.setdefault("bitrate", self.timing.bitrate)
            injection = candev.Injection(**options)
        elif options:
            raise TypeError("give either an Injection or its keywords, not both")
        self._send(msg, injection)

    def _send(self, msg: can.Message, injection: Optional[candev.Injection]) -> None:
        if msg.is_error_frame or msg.is_fd:
            raise can.CanOperationError("the instrument sends classical data and remote frames only")
        self._follow_instrument()
        try:
            self.device.send_message(msg, injection)
        except (candev.DeviceError, ValueError) as error:
            raise can.CanOperationError(str(error)) from error
        if injection is None:
            self._bridge_out(msg)
        if self.instrument is not None:
            with self._lock:
                self._collect_bus_errors()

    # ---- the instrument ----

    def _follow_instrument(self) -> None:
        if self.wall_clock and self.instrument is not None:
            behind = int((time.monotonic() - self._start) * 1e6) - self.instrument.bus_time_us
            if behind > 0:
                self.instrument.run_bus(behind)

    def _collect_bus_errors(self) -> None:
        # The instrument's log keeps its latest transmissions only: read it after every send.
        errors, self._seen_transmission = self.instrument.bus_errors_since(self._seen_transmission)
        for e in errors:
            if len(self._bus_errors) == MOST_QUEUED:
                self._bus_errors.popleft()
                self.overflow += 1
            self._bus_errors.append(
                can.Message(
                    timestamp=self.epoch + e.timestamp,
                    arbitration_id=e.can_id & CAN_ERR_MASK,
                    is_extended_id=False,
                    is_error_frame=True,
                    dlc=len(e.data),
                    data=e.data,
                    channel=self.channel,
                )
            )

    def _collect_instrument(self) -> None:
        try:
            self._follow_instrument()
            self._bridge_in()
            records = self.device.read_frames() if self.device.pending_frame_count() else []
        except (candev.DeviceError, ValueError) as error:
            raise can.CanOperationError(str(error)) from error
        with self._lock:
            if self.instrument is not None:
                self._collect_bus_errors()
            errors, self._bus_errors = list(self._bus_errors), collections.deque()
        if not records and not errors:
            return
        batch = [self._message_of_record(r) for r in records] + errors
        batch.sort(key=lambda m: m.timestamp)
        self._received.extend(batch)

    def _message_of_record(self, record: candev.Record) -> can.Message:
        frame = record.frame
        return can.Message(
            timestamp=self.epoch + record.timestamp_us / 1e6,
            arbitration_id=frame.id,
            is_extended_id=frame.extended,
            is_remote_frame=frame.remote,
            dlc=frame.dlc,
            data=frame.data,
            is_rx=not record.own,
            channel=self.channel,
        )

    # ---- receiving ----

    def _collect_network(self) -> None:
        network = self._network
        with network.lock:
            if self.wall_clock:
                network.follow_wall_clock()
            else:
                network.settle()
            arrivals = network.channel.take(self.node)
            self.overflow = network.channel.overflow(self.node)
        for a in arrivals:
            if a.error:
                msg = can.Message(timestamp=network.seconds(a.bit), arbitration_id=a.error_id & CAN_ERR_MASK,
                                  is_extended_id=False, is_error_frame=True, dlc=len(a.error_data), data=a.error_data,
                                  is_fd=a.fd, error_state_indicator=a.fd and a.esi, channel=self.channel, check=False)
            elif a.fd:
                f = a.frame
                msg = can.Message(timestamp=network.seconds(a.bit), arbitration_id=f.id, is_extended_id=f.extended,
                                  is_fd=True, bitrate_switch=f.brs, error_state_indicator=f.esi, dlc=len(f.data),
                                  data=f.data, is_rx=not a.own, channel=self.channel)
            else:
                f = a.frame
                msg = can.Message(timestamp=network.seconds(a.bit), arbitration_id=f.id, is_extended_id=f.extended,
                                  is_remote_frame=f.remote, dlc=f.dlc, data=f.data, is_rx=not a.own,
                                  channel=self.channel)
            self._received.append(msg)

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        self._check_open()
        filtered = self._network is not None  # the node applied the filters
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if not self._received:
                if self._network is not None:
                    self._collect_network()
                else:
                    self._collect_instrument()
            if self._received:
                return self._received.popleft(), filtered
            if deadline is None:
                time.sleep(self.poll_interval)
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                return None, filtered
            time.sleep(min(self.poll_interval, left))
            self._check_open()

    def shutdown(self) -> None:
        """Network: the node takes nothing more. Instrument: stops it (aux unit
        off, transmission cancelled) and releases the device."""
        if self._closed:
            return
        self._closed = True
        try:
            if self._network is not None:
                network = self._network
                with network.lock:
                    network.channel.leave(self.node)
                    network.periodic = [p for p in network.periodic if p[4] is not self]
                    if any(t[2] is self for t in network.timed) or self._attacks:
                        network.channel.stop_attack()
                    network.timed = [t for t in network.timed if t[2] is not self]
                _close_network(network)
            else:
                if self._bridge is not None:
                    with self._bridge.lock:
                        self._bridge.channel.leave(self._bridge_node)
                    _close_network(self._bridge)
                try:
                    self.device.stop()
                except (candev.DeviceError, ValueError):
                    pass  # unplugged or already released: nothing left to stop
                finally:
                    self.device.release()
        finally:
            super().shutdown()

    @staticmethod
    def _detect_available_configs() -> List[can.typechecking.AutoDetectedConfig]:
        return [{"interface": "candev", "channel": "virtual"}]
