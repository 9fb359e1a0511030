#!/usr/bin/env python3
"""Signing of orvella.exe and the MSI (packaging/windows/sign.sh) with a throwaway self-signed
certificate made here, checked with osslsigncode verify; and what happens without a
certificate or with a wrong password."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the harness lives in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import run_tests  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SIGN = os.path.join(SOURCE_DIR, "packaging", "windows", "sign.sh")
PASSWORD = "pass with spaces; and $symbols"


def run(argv, env=None):
    result = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def make_certificate(folder, name):
    key, cert, p12 = (os.path.join(folder, f"{name}.{ext}") for ext in ("key", "pem", "p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN=Orvella test signing {name}", "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "env:P12_PASSWORD"], check=True, env={**os.environ, "P12_PASSWORD": PASSWORD})
    return cert, p12


def sign_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVELLA_SIGN_")}
    env.update(extra)
    return env


def verify(path, ca):
    return run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--values", required=True, help="msi-values.txt of the build")
    args = parser.parse_args()
    values = dict(line.rstrip("\n").split("=", 1) for line in open(args.values, encoding="utf-8") if "=" in line)

    work = tempfile.mkdtemp(prefix="orvella-sign-")
    try:
        cert, p12 = make_certificate(work, "signer")
        other_cert, _ = make_certificate(work, "stranger")
        exe = os.path.join(work, "orvella.exe")
        msi = os.path.join(work, "orvella.msi")
        shutil.copyfile(values["OrvellaExe"], exe)
        subprocess.run([os.path.join(SOURCE_DIR, "packaging", "windows", "build-msi.sh"), args.values, msi], check=True)
        unsigned = {path: open(path, "rb").read() for path in (exe, msi)}

        def without_a_certificate_says_unsigned_and_changes_nothing():
            code, out = run([SIGN, "--name=Orvella", exe, msi], env=sign_env())
            assert code == 0 and "UNSIGNED" in out, out
            for path, data in unsigned.items():
                assert open(path, "rb").read() == data, path
                assert verify(path, cert)[0] != 0, f"{path} verifies without a signature"

        def wrong_password_fails_and_keeps_the_file():
            code, out = run([SIGN, exe], env=sign_env(ORVELLA_SIGN_PKCS12=p12, ORVELLA_SIGN_PASSWORD="wrong"))
            assert code != 0 and "failed" in out, out
            assert open(exe, "rb").read() == unsigned[exe]
            assert not os.path.exists(exe + ".signing")

        def signed_exe_and_msi_verify_against_the_certificate_only():
            code, out = run([SIGN, "--name=Orvella", exe, msi],
                            env=sign_env(ORVELLA_SIGN_PKCS12=p12, ORVELLA_SIGN_PASSWORD=PASSWORD))
            assert code == 0, out
            assert PASSWORD not in out
            for path in (exe, msi):
                code, out = verify(path, cert)
                assert code == 0 and "Signature verification: ok" in out, (path, out)
                assert "Orvella" in out, out  # the description signed with it
                code, out = verify(path, other_cert)
                assert code != 0, f"{path} verifies against a certificate that did not sign it: {out}"

        run_tests([
            ("without_a_certificate_says_unsigned_and_changes_nothing", without_a_certificate_says_unsigned_and_changes_nothing),
            ("wrong_password_fails_and_keeps_the_file", wrong_password_fails_and_keeps_the_file),
            ("signed_exe_and_msi_verify_against_the_certificate_only", signed_exe_and_msi_verify_against_the_certificate_only),
        ])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
