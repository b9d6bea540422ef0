"""The spooler path: jobs through Wine's spooler to raw CUPS queues, and its failures."""
import unittest

from rig import CONFIG, CONFIG_PAGE, SEND, RigTest, firmware_bytes, wait_until

PRINTER, REJECTING = "tessaro", "tessaro-rejecting"


class Spooler(RigTest):
    label = "spooler"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.firmware = firmware_bytes()
        cls.rig.add_queue(PRINTER)
        cls.rig.add_queue(REJECTING)
        cls.rig.cups("cupsreject", REJECTING)

    def select(self, f, queue):
        items = f.ok("combo")["items"]
        self.assertIn(queue, items)
        f.ok("select", items.index(queue))
        self.assertSeen(items.index(queue), f.ok("combo")["cursel"], "selection")

    def test_print_config_delivers_the_page_while_the_box_holds_the_buttons(self):
        f = self.start()
        self.select(f, PRINTER)
        f.ok("click", CONFIG)
        box = f.box("Info")
        self.assertSeen(("Sent Configuration Page", 0), (box["text"], box["owner"]), "box text, owner")
        self.assertSeen((False, False, False), f.buttons(), "Print Config, Send Firmware, Exit enabled with the box up")
        got = self.rig.wait_delivered(PRINTER)
        self.assertSeen([CONFIG_PAGE], [b for b, _ in got], "bytes at the queue's device")
        f.close_box("Info")
        f.wait_buttons((True, True, True), "Print Config, Send Firmware, Exit enabled after the box")

    def test_send_firmware_delivers_the_job_then_waits(self):
        f = self.start()
        self.select(f, PRINTER)
        f.ok("click", SEND)
        got = self.rig.wait_delivered(PRINTER, timeout=180)
        self.assertEqual(1, len(got))
        if got[0][0] != self.firmware:
            self.fail("firmware job at the device: expected %d bytes, seen %d (first difference at %s)"
                      % (len(self.firmware), len(got[0][0]),
                         next((i for i, (a, b) in enumerate(zip(got[0][0], self.firmware)) if a != b), "the end")))
        # The wait has begun: all buttons off, the bar moving, no face yet.
        wait_until(lambda: f.ok("progress", timeout=10)["pos"] > 0, 30, 0.2, what="bar to move")
        first = f.ok("progress")["pos"]
        self.assertSeen((False, False, False), f.buttons(), "buttons enabled during the wait")
        wait_until(lambda: f.ok("progress")["pos"] > first, 5, 0.1, what="the bar to move on from %d" % first)
        self.assertSeen(False, f.ok("face")["bitmap"], "face during the wait")
        self.assertSeen([], self.rig.cups("lpstat", "-o", PRINTER).stdout.split(), "jobs left")
        # The program would end only after its 300-second wait (covered once, over the network,
        # in test_settle_wait); here it is ended by its PID in tearDown.

    def test_nothing_selected(self):
        f = self.start()
        f.ok("click", CONFIG)
        box = f.box("Error")
        # Windows' spooler answers OpenPrinter("") with 1801, which the program shows as "Please
        # select printer in drop-down box". Wine answers 87 (ERROR_INVALID_PARAMETER), so the
        # program shows the general form with Wine's text for 87, which ends in CR LF.
        self.assertSeen("failure with error 87: Invalid parameter.\r\n", box["text"], "box text")
        self.assertSeen((False, False, False), f.buttons(), "buttons enabled with the box up")
        f.close_box("Error")
        f.wait_buttons((True, True, True), "buttons enabled after the box")
        self.assertSeen([], self.rig.sinks[PRINTER].received(), "connections at the device")

    def test_queue_that_rejects_jobs(self):
        f = self.start()
        self.select(f, REJECTING)
        f.ok("click", CONFIG)
        box = f.box("Error")
        # Wine's EndDocPrinter fails with ERROR_INVALID_HANDLE when CUPS refuses the job.
        self.assertSeen("failure with error 6: Invalid handle.\r\n", box["text"], "box text")
        f.close_box("Error")
        f.wait_buttons((True, True, True), "buttons enabled after the box")
        # The queue took no job, so nothing can reach its device later.
        self.assertSeen([], self.rig.cups("lpstat", "-o", REJECTING).stdout.split(), "jobs in the queue")
        self.assertSeen([], self.rig.sinks[REJECTING].received(), "connections at the device")

    def test_too_many_queues_for_the_enumeration_buffer(self):
        # Each queue takes 28 + 6 * len(name) bytes of PRINTER_INFO_1A under Wine (the comment
        # is the name): 80 queues of 40 characters need far more than the program's 16,384.
        extra = ["tessaro-overflow-%02d-%s" % (i, "x" * 20) for i in range(80)]
        try:
            for q in extra:
                self.rig.add_queue(q, sink=False)
            needed = sum(28 + 6 * len(q) for q in self.rig.queues)
            # The box comes while the dialog is being set up, before it is shown.
            self.flash = f = self.rig.start_flash(wait_dialog=False)
            box = f.box("Failure!", timeout=60)
            self.assertSeen("Can't find any printers to update\n\n  EnumPrinters said: \n"
                            "Insufficient buffer.\r\n\n"   # Wine's text for 122
                            "EnumPrinters needs %d bytes and we sent 16384" % needed, box["text"], "box text")
            self.assertGreater(needed, 16384)
            f.close_box("Failure!")
            f.find_dialog(20)
            combo = f.ok("combo")
            self.assertSeen(([], -1), (combo["items"], combo["cursel"]), "printer list, selection")
            f.wait_buttons((True, True, True), "buttons enabled")
        finally:
            for q in extra:
                if q in self.rig.queues:
                    self.rig.remove_queue(q)


if __name__ == "__main__":
    unittest.main()
