"""python-can interface to the candev instrument.

``can.Bus(interface="candev", channel="virtual", bitrate=500000)`` drives the
virtual instrument; ``device_port=`` binds the bus to a driver port written in Python
(a ``candev.Port`` subclass) or to a ``candev.VirtualInstrument`` of your own.

``send`` is the device's SendFrame, ``send_injected`` sends with injection
options, ``recv`` delivers the records ReadFrames fetches, stamped with the
record's timestamp, and the errors the virtual instrument's bus detected as
SocketCAN error frames (class in ``arbitration_id``, type in ``data[2]``,
location in ``data[3]``), in time order.
"""

import collections
import threading
import time
from typing import Any, Deque, List, Optional, Tuple

import can
import candev

__all__ = ["CandevBus"]

CAN_ERR_MASK = 0x1FFFFFFF


class CandevBus(can.BusABC):
    """A CAN bus through the candev device library."""

    def __init__(
        self,
        channel: Any = "virtual",
        can_filters: Optional[can.typechecking.CanFilters] = None,
        bitrate: int = 500000,
        timing_word: Optional[int] = None,
        sample_rate: int = 100_000_000,
        receive_own_messages: bool = False,
        device_port: Any = None,
        poll_interval: float = 0.001,
        **kwargs: Any,
    ) -> None:
        """
        :param channel: ``"virtual"`` for a virtual instrument of the bus's own;
            any name when ``device_port`` is given.
        :param bitrate: bit/s; the timing word is the best of those giving it
            exactly, else the nearest within 0.5 % (as ``candev timing --bitrate``).
        :param timing_word: an SJA1000-layout timing word in place of ``bitrate``.
        :param sample_rate: the sample memory's samples/s (SetTiming).
        :param receive_own_messages: the instrument also receives what it sends.
        :param device_port: a ``candev.VirtualInstrument`` or ``candev.Port`` to drive.
        :param poll_interval: seconds between polls while ``recv`` waits.
        """
        port = device_port
        if port is None:
            if channel != "virtual":
                raise can.CanInterfaceNotImplementedError(
                    f"candev channel {channel!r}: use 'virtual', or pass a driver port as device_port="
                )
            port = candev.VirtualInstrument()
        if timing_word is None:
            words = candev.Timing.for_bitrate(bitrate)
            if not words:
                raise ValueError(f"no timing word gives {bitrate} bit/s within 0.5 % from the 16 MHz controller clock")
            timing_word = words[0]
        self.timing = candev.Timing(timing_word)
        self.port = port
        self.instrument = port if isinstance(port, candev.VirtualInstrument) else None
        self.device = candev.Device(port)
        self.channel = channel
        self.channel_info = f"candev {channel} at {self.timing.bitrate} bit/s"
        self.poll_interval = poll_interval
        self._received: Deque[can.Message] = collections.deque()
        self._seen_transmission = -1
        self._bus_errors: List[can.Message] = []
        # A notifier's thread receives while the caller's thread sends: both collect error frames.
        self._lock = threading.Lock()
        try:
            self.device.set_timing(self.timing, sample_rate)
            self.device.start()
            self.device.set_send_flag(1 if receive_own_messages else 0)
        except candev.DeviceError as error:
            self.device.release()
            raise can.CanInitializationError(str(error)) from error
        super().__init__(channel=channel, can_filters=can_filters, **kwargs)

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        """SendFrame: transmits the frame and waits until the instrument sent it
        (the library's own poll budget bounds the wait; timeout is not used)."""
        self._send(msg, None)

    def send_injected(self, msg: can.Message, injection: Optional[candev.Injection] = None, **options: Any) -> None:
        """SendFrame with injection options: a ``candev.Injection``, or its keywords
        (``toggle="CRC+STUFF"``, ``crc_mask=0x4000``, ``window=(80, 20)``, ...), at the
        bus's bit rate unless ``bitrate`` is given."""
        if injection is None:
            options.setdefault("bitrate", self.timing.bitrate)
            injection = candev.Injection(**options)
        elif options:
            raise TypeError("give either an Injection or its keywords, not both")
        self._send(msg, injection)

    def _send(self, msg: can.Message, injection: Optional[candev.Injection]) -> None:
        if msg.is_error_frame or msg.is_fd:
            raise can.CanOperationError("the instrument sends classical data and remote frames only")
        try:
            self.device.send_message(msg, injection)
        except candev.DeviceError as error:
            raise can.CanOperationError(str(error)) from error
        if self.instrument is not None:
            with self._lock:
                self._collect_bus_errors()

    def _collect_bus_errors(self) -> None:
        # The instrument's log keeps its latest transmissions only: read it after every send.
        errors, self._seen_transmission = self.instrument.bus_errors_since(self._seen_transmission)
        for e in errors:
            self._bus_errors.append(
                can.Message(
                    timestamp=e.timestamp,
                    arbitration_id=e.can_id & CAN_ERR_MASK,
                    is_extended_id=False,
                    is_error_frame=True,
                    dlc=len(e.data),
                    data=e.data,
                    channel=self.channel,
                )
            )

    def _collect(self) -> None:
        try:
            records = self.device.read_frames() if self.device.pending_frame_count() else []
        except candev.DeviceError as error:
            raise can.CanOperationError(str(error)) from error
        with self._lock:
            if self.instrument is not None:
                self._collect_bus_errors()
            errors, self._bus_errors = self._bus_errors, []
        if not records and not errors:
            return
        batch = [self._message_of(r) for r in records] + errors
        batch.sort(key=lambda m: m.timestamp)
        self._received.extend(batch)

    def _message_of(self, record: candev.Record) -> can.Message:
        frame = record.frame
        return can.Message(
            timestamp=record.timestamp_us / 1e6,
            arbitration_id=frame.id,
            is_extended_id=frame.extended,
            is_remote_frame=frame.remote,
            dlc=frame.dlc,
            data=frame.data,
            is_rx=not record.own,
            channel=self.channel,
        )

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if not self._received:
                self._collect()
            if self._received:
                return self._received.popleft(), False
            if deadline is None:
                time.sleep(self.poll_interval)
                continue
            left = deadline - time.monotonic()
            if left <= 0:
                return None, False
            time.sleep(min(self.poll_interval, left))

    def shutdown(self) -> None:
        """Stops the instrument (aux unit off, transmission cancelled) and releases the device."""
        try:
            self.device.stop()
        except (candev.DeviceError, ValueError):
            pass  # unplugged or already released: nothing left to stop
        finally:
            self.device.release()
            super().shutdown()

    @staticmethod
    def _detect_available_configs() -> List[can.typechecking.AutoDetectedConfig]:
        return [{"interface": "candev", "channel": "virtual"}]
