import base64

import harness
import service
from probe import ProbeTest

PRIMARY = f"{service.PRIMARY_HOST}:443"
SECONDARY = f"{service.SECONDARY_HOST}:443"


class FailoverTest(ProbeTest):
    def test_a_refused_primary_hands_over_to_the_secondary(self):
        self.svc.primary.mode = "refuse"
        self.svc.secondary.respond("/v1/ping", body=b'{"version":"backup"}')
        self.assertPing("backup")
        self.assertEqual(self.svc.proxy_connects, [PRIMARY, SECONDARY])

    def test_an_error_status_from_the_primary_is_the_answer(self):
        self.svc.primary.respond("/v1/session", status=503)
        self.assertSession("key", 503)
        self.assertEqual(self.svc.secondary.requests, [])
        self.assertEqual(self.svc.proxy_connects, [PRIMARY])

    def test_both_hosts_down_is_unreachable(self):
        self.svc.unreachable()
        self.assertUnreachable("ping")
        self.assertUnreachable("session", "key")
        self.assertEqual(self.svc.proxy_connects, [PRIMARY, SECONDARY] * 2)

    def test_a_certificate_the_program_cannot_verify_counts_as_unreachable(self):
        for certificate in ("other-ca", "wrong-name"):
            with self.subTest(certificate=certificate):
                self.svc.primary.certificate = certificate
                self.svc.secondary.respond("/v1/session", status=401)
                self.assertSession("key", 401)
                self.assertEqual(self.svc.primary.requests, [])
                self.svc.secondary.certificate = certificate
                self.assertUnreachable("session", "key")
                self.svc.secondary.certificate = "trusted"

    def test_without_the_test_ca_nothing_is_trusted(self):
        if harness.WINDOWS and harness.trusted_in_wine_prefix(self.svc.ca_file):
            self.skipTest("under Wine: the test CA of this process, added to the Wine prefix's trusted roots for the "
                          "tests before this one, stays trusted there; the ctest entry "
                          "windows.test_api_failover.without_the_test_ca runs it alone")
        code, out, _ = self.probe("ping", SSL_CERT_FILE=None)
        self.assertEqual((code, out), (1, "unreachable\n"))
        self.assertEqual(self.svc.primary.requests + self.svc.secondary.requests, [])

    def test_ten_redirects_are_followed_and_the_eleventh_is_an_error(self):
        self.svc.primary.respond("/done", status=200)
        self.svc.secondary.respond("/v1/session", status=401)
        self.svc.primary.redirect_chain("/v1/session", 10, "/done")
        self.assertSession("key", 200)
        self.assertEqual(len(self.svc.primary.requests), 11)
        self.assertTrue(all(r["headers"].get("authorization") == "Bearer key" for r in self.svc.primary.requests))
        self.assertEqual(self.svc.secondary.requests, [])

        self.svc.primary.requests.clear()
        self.svc.primary.redirect_chain("/v1/session", 11, "/done")
        self.assertSession("key", 401)
        self.assertEqual(len(self.svc.primary.requests), 11)

    def test_a_redirect_to_the_other_host_carries_no_key(self):
        self.svc.primary.redirect("/v1/session", f"https://{service.SECONDARY_HOST}/moved", status=307)
        self.svc.secondary.respond("/moved", status=200)
        self.assertSession("key", 200)
        [moved] = self.svc.secondary.requests
        self.assertNotIn("authorization", moved["headers"])
        self.assertEqual(self.svc.proxy_connects, [PRIMARY, SECONDARY])

    def test_a_redirect_to_plain_http_uses_the_http_proxy_rules(self):
        self.svc.primary.redirect("/v1/ping", f"http://{service.PRIMARY_HOST}/plain")
        self.svc.primary.respond("/plain", body=b'{"version":"plain"}')
        code, out, _ = self.probe("ping", HTTP_PROXY=self.svc.proxy_url)
        self.assertEqual((code, out), (0, "reachable version=[plain]\n"))
        # WinHTTP under Wine writes the default port into the target, which names the same place.
        port = ":80" if harness.WINDOWS else ""
        self.assertEqual(self.svc.proxy_requests, [f"GET http://{service.PRIMARY_HOST}{port}/plain"])
        self.assertNotIn("authorization", self.svc.primary.requests[-1]["headers"])

    def test_cookies_are_not_kept(self):
        self.svc.primary.respond("/v1/ping", status=302, headers={"Location": "/next", "Set-Cookie": "s=1; Path=/"})
        self.svc.primary.respond("/next", body=b'{"version":"2.1"}')
        self.assertPing("2.1")
        self.assertNotIn("cookie", self.svc.primary.requests[-1]["headers"])

    def test_the_proxy_comes_from_the_https_variables_only(self):
        environment = {"HTTPS_PROXY": None, "https_proxy": self.svc.proxy_url, "ALL_PROXY": "http://127.0.0.1:9",
                       "all_proxy": "http://127.0.0.1:9", "HTTP_PROXY": "http://127.0.0.1:9",
                       "NO_PROXY": "kelvora.example.com,.example.org,10.0.0.0/8,api.kelvora.example:8443"}
        code, out, _ = self.probe("ping", **environment)
        self.assertEqual((code, out), (0, "reachable version=[test]\n"))
        self.assertEqual(self.svc.proxy_connects, [PRIMARY])

    def test_credentials_in_the_proxy_url_answer_its_challenge(self):
        # A user and password with the URL's own delimiters in them, written percent-encoded.
        self.svc.proxy_credentials = "kelvora user:p@ss:w%rd/1"
        url = f"http://kelvora%20user:p%40ss%3Aw%25rd%2F1@127.0.0.1:{self.svc.proxy_port}"
        self.assertEqual(self.probe("ping", HTTPS_PROXY=url)[:2], (0, "reachable version=[test]\n"))
        self.assertEqual(self.svc.proxy_connects, [PRIMARY])
        expected = "Basic " + base64.b64encode(b"kelvora user:p@ss:w%rd/1").decode()
        # curl sends Basic credentials at once; WinHTTP may first try without and answer the 407.
        self.assertEqual(set(self.svc.proxy_authorizations) - {None}, {expected})

    def test_a_proxy_that_refuses_the_credentials_fails_each_attempt_at_once(self):
        self.svc.proxy_credentials = "user:right"
        for url in (self.svc.proxy_url, f"http://user:wrong@127.0.0.1:{self.svc.proxy_port}"):
            with self.subTest(url=url):
                code, out, seconds = self.probe("ping", HTTPS_PROXY=url)
                self.assertEqual((code, out), (1, "unreachable\n"))
                self.assertLess(seconds, 5)
        self.assertEqual(self.svc.proxy_connects, [])
        self.assertEqual(self.svc.primary.requests + self.svc.secondary.requests, [])


if __name__ == "__main__":
    harness.main()
