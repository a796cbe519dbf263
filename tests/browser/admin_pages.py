#!/usr/bin/python3
"""The administration pages in a real browser.

Starts vesk (pseudo domain vesk.test, a private configuration directory) and headless
Chromium with vesk as its proxy, then works the pages as a user would: adds, edits and
deletes a filter, a proxy mapping and a whitelist line and flips both switches, checking
the files vesk writes after each step. Last, a page of another site (a small origin on
127.0.0.1, which Chromium reaches without the proxy) posts a form to the switch page and
shows a picture of the add-mapping page: both are refused and nothing changes on disk.

Usage: admin_pages.py VESK_BINARY SOURCE_DIR
Every process it starts is ended by its own id; everything listens on 127.0.0.1.
"""

import http.server
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest


def pause(seconds):
    """Waits for a span of time without reading any clock: time.sleep waits for a deadline on
    the monotonic clock, which fails when a test run sets the clock (faketime)."""
    select.select([], [], [], seconds)


# Selenium's driver service waits with time.sleep too; it takes the pause instead, so that the
# run works whatever the clock reads.
time.sleep = pause

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

VESK = sys.argv[1] if len(sys.argv) > 1 else ""
SOURCE = sys.argv[2] if len(sys.argv) > 2 else ""
WAIT_SECONDS = 15

HOSTILE_PAGE = b"""<!DOCTYPE html>
<html><body>
<iframe name="sink"></iframe>
<form id="attack" method="post" action="http://vesk.test/toggle-update" target="sink">
<input type="hidden" name="cmd" value="Apply">
</form>
<img src="http://vesk.test/add-proxy-mapping" alt="">
<script>document.getElementById("attack").submit();</script>
</body></html>
"""


def wait_until(test, what):
    """Polls test() until it gives a true value, at most WAIT_SECONDS; fails the run otherwise."""
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        pause(0.05)


def browser_environment():
    """The environment without a clock-faking preload: a run under faketime starts every process's
    clock at the same moment, so Chromium's renderers, started later, lag its browser process and
    the first page times out. The browser is the test's tool; vesk keeps the run's clock."""
    return {name: value for name, value in os.environ.items()
            if name != "LD_PRELOAD" and not name.startswith("FAKETIME")}


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Vesk:
    """The proxy, run in the console from a configuration in a private directory."""

    def __init__(self, directory):
        self.directory = directory
        self.config = os.path.join(directory, "config")
        os.makedirs(self.config)
        for name in ("filters.cfg", "proxies.cfg", "whitelist.cfg"):
            self.write(name, "")
        self.process = None
        self.port = 0

    def start(self):
        # A port taken by a parallel test between free_port and the bind makes vesk give up: try another.
        for _ in range(5):
            self.port = free_port()
            lines = [
                "bind_to = 127.0.0.1:%d" % self.port,
                "config_dir = " + self.config,
                "data_dir = " + os.path.join(self.directory, "data"),
                "log_dir = " + os.path.join(self.directory, "logs"),
                "http_root_dir = " + os.path.join(SOURCE, "httproot"),
                "pseudo_domain = vesk.test",
                "filter_file = filters.cfg",
                "proxy_file = proxies.cfg",
                "whitelist_file = whitelist.cfg",
                "admin_ip_allow = 127.0.0.1",
                "admin_ip_deny = *",
            ]
            self.write("vesk.cfg", "\r\n".join(lines) + "\r\n")
            self.process = subprocess.Popen(
                [VESK, "--config=" + os.path.join(self.config, "vesk.cfg"), "--debug"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + WAIT_SECONDS
            while self.process.poll() is None and time.monotonic() < deadline:
                if listening(self.port):
                    return
                pause(0.05)
            self.stop()
        raise AssertionError("vesk did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=WAIT_SECONDS)

    def write(self, name, text):
        with open(os.path.join(self.config, name), "w", newline="") as out:
            out.write(text)

    def read(self, name):
        try:
            with open(os.path.join(self.config, name), newline="") as source:
                return source.read()
        except FileNotFoundError:
            return ""

    def log(self):
        try:
            with open(os.path.join(self.directory, "logs", "vesk.log"), newline="") as source:
                return source.read()
        except FileNotFoundError:
            return ""


class HostileOrigin(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(HOSTILE_PAGE)))
        self.end_headers()
        self.wfile.write(HOSTILE_PAGE)

    def log_message(self, *arguments):
        pass


def blacklist_section(name, enabled, logging, include):
    return ("type = Blacklist\r\nname = %s\r\nenabled = %s\r\nlogging = %s\r\ntime = \r\nusers = \r\n"
            "exclude_users = \r\ninclude = %s\r\naction = disconnect\r\n\r\n"
            % (name, "true" if enabled else "false", "true" if logging else "false", include))


class AdminPagesInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="vesk-browser-")
        cls.vesk = Vesk(os.path.join(cls.directory, "vesk"))
        cls.vesk.start()
        cls.origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HostileOrigin)
        cls.origin_thread = threading.Thread(target=cls.origin.serve_forever, daemon=True)
        cls.origin_thread.start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--disable-background-networking", "--disable-component-update",
                         "--no-first-run", "--disable-gpu", "--disable-dev-shm-usage",
                         "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable",
                         "--user-data-dir=" + os.path.join(cls.directory, "profile"),
                         "--proxy-server=http://127.0.0.1:%d" % cls.vesk.port):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        cls.driver = None
        try:
            cls.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=browser_environment()),
                                          options=options)
        except Exception:
            cls.tearDownClass()
            raise
        cls.driver.set_page_load_timeout(WAIT_SECONDS)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.origin.shutdown()
        cls.origin.server_close()
        cls.vesk.stop()
        shutil.rmtree(cls.directory, ignore_errors=True)

    def open(self, path):
        self.driver.get("http://vesk.test" + path)

    def field(self, name):
        return self.driver.find_element(By.NAME, name)

    def press(self, value):
        self.driver.find_element(By.CSS_SELECTOR, 'input[name="cmd"][value="%s"]' % value).click()

    def set_text(self, name, text):
        element = self.field(name)
        element.clear()
        element.send_keys(text)

    def set_box(self, name, checked):
        box = self.field(name)
        if box.is_selected() != checked:
            box.click()

    def file_becomes(self, name, text):
        wait_until(lambda: self.vesk.read(name) == text, name + " holding " + repr(text) + ", not " +
                   repr(self.vesk.read(name)))

    def at(self, path):
        wait_until(lambda: self.driver.current_url == "http://vesk.test" + path, "the browser at " + path +
                   ", not " + self.driver.current_url)

    def test_1_main_page(self):
        self.open("/")
        self.assertIn("Main Page", self.driver.page_source)
        self.assertIn("You are logged in as \u201c127.0.0.1\u201d.", self.driver.find_element(By.TAG_NAME, "body").text)

    def test_2_filter_editor(self):
        self.open("/new-filter")
        self.driver.find_element(By.CSS_SELECTOR, 'input[name="type"][value="Blacklist"]').click()
        self.set_text("name", "Ads")
        self.press("Add")
        self.at("/filters?no=*")
        self.file_becomes("filters.cfg", blacklist_section("Ads", True, True, "*"))

        self.set_text("include_list", "ads.example")
        self.set_box("enabled", False)
        self.press("Apply")
        self.at("/filters?no=0&raw=0#submit")
        self.file_becomes("filters.cfg", blacklist_section("Ads", False, True, "ads.example"))

        self.set_box("enabled", True)
        self.press("Apply")
        self.file_becomes("filters.cfg", blacklist_section("Ads", True, True, "ads.example"))
        self.assertIn('src="bullet-green.png"', self.driver.page_source)

        self.press("Delete")
        self.at("/filters?no=0&raw=0")
        self.file_becomes("filters.cfg", "")

    def test_3_proxy_mapping_editor(self):
        self.open("/proxies")
        self.driver.find_element(By.CSS_SELECTOR, 'input[value="Add Mapping"]').click()
        self.at("/proxies?no=*")
        self.file_becomes("proxies.cfg", "name = New Proxy Mapping\r\ninclude = *\r\ndirect = true\r\n\r\n")

        self.set_text("new_name", "Office")
        self.press("Apply")
        self.file_becomes("proxies.cfg", "name = Office\r\ninclude = *\r\ndirect = true\r\n\r\n")

        self.set_text("proxy_list", "127.0.0.1:3128")
        self.press("Apply")
        self.file_becomes("proxies.cfg", "name = Office\r\ninclude = *\r\nproxy = 127.0.0.1:3128\r\n"
                                         "direct = true\r\n\r\n")
        self.assertIn("<b>Office</b>", self.driver.page_source)

        self.press("Delete")
        self.file_becomes("proxies.cfg", "")

    def test_4_whitelist(self):
        self.open("/whitelist")
        self.set_text("include_list", "www.example.com")
        self.press("Apply")
        self.at("/")
        self.file_becomes("whitelist.cfg", "include = www.example.com\r\n")
        self.open("/whitelist")
        self.assertEqual(self.field("include_list").get_attribute("value").strip(), "www.example.com")
        self.field("include_list").clear()
        self.press("Apply")
        self.file_becomes("whitelist.cfg", "")

    def toggle(self, filtering, forwarding):
        self.open("/toggle")
        self.set_box("filtering", filtering)
        self.set_box("forwarding", forwarding)
        self.press("Apply")
        self.at("/")
        self.file_becomes("toggle.cfg", "filtering = %s\r\nforwarding = %s\r\n"
                          % ("true" if filtering else "false", "true" if forwarding else "false"))
        self.open("/toggle")
        self.assertEqual(self.field("filtering").is_selected(), filtering)
        self.assertEqual(self.field("forwarding").is_selected(), forwarding)

    def test_5_switches(self):
        # The mapping test deleted the last mapping, which turned forwarding off.
        self.toggle(False, True)
        self.toggle(True, False)
        self.toggle(True, True)

    def test_6_another_sites_page_changes_nothing(self):
        toggles = self.vesk.read("toggle.cfg")
        mappings = self.vesk.read("proxies.cfg")
        self.driver.get_log("performance")
        self.driver.get("http://127.0.0.1:%d/hostile.html" % self.origin.server_address[1])
        wait_until(lambda: self.vesk.log().count("ERROR: Cross-site request refused:") >= 2, "two refusals")
        log = self.vesk.log()
        self.assertIn("ERROR: Cross-site request refused: /toggle-update (Origin: http://127.0.0.1:", log)
        self.assertIn("ERROR: Cross-site request refused: /add-proxy-mapping (Referer: http://127.0.0.1:", log)
        # The browser's own record of the answers, which may arrive after vesk logged the refusal.
        statuses = {}

        def both_answers_seen():
            for entry in self.driver.get_log("performance"):
                if '"Network.responseReceived"' not in entry["message"]:
                    continue
                for page in ("toggle-update", "add-proxy-mapping"):
                    if '"url":"http://vesk.test/' + page + '"' in entry["message"]:
                        statuses[page] = '"status":403' in entry["message"]
            return len(statuses) == 2

        wait_until(both_answers_seen, "the browser's record of both answers")
        self.assertEqual(statuses, {"toggle-update": True, "add-proxy-mapping": True})
        self.assertEqual(self.vesk.read("toggle.cfg"), toggles)
        self.assertEqual(self.vesk.read("proxies.cfg"), mappings)
        self.open("/toggle")
        self.assertTrue(self.field("filtering").is_selected())
        self.assertTrue(self.field("forwarding").is_selected())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
