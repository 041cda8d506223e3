import { describe, expect, it } from "vitest";
import {
  DEV_ENROLL_TOKEN_PREFIX,
  ENROLL_TOKEN_PREFIX,
  RECOVERY_CODE_PREFIX,
  REDACT_MAX_DEPTH,
  isSecretKeyName,
  redactText,
  redactValue,
} from "../../page/src/diagnostics/redact";
import { loadPageDocument } from "./helpers/page-document";
import { EC_PKCS8, ED25519_OPENSSH, ED25519_PKCS8, RSA_PKCS8 } from "./helpers/test-keys";

const HEX64 = "0123456789abcdef".repeat(4);
const JWT =
  "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ3b3JrZXItMSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

describe("secret member names", () => {
  it.each([
    "ENROLL_TOKEN",
    "enroll_token",
    "enrollToken",
    "EnrollToken",
    "apiKey",
    "api_key",
    "Authorization",
    "token",
    "TOKEN",
    "password",
    "passphrase",
    "secret",
    "clientSecret",
    "privateKey",
    "private_keyPem",
    "privatekey_pem",
    "devicePrivateKey",
    "sessionToken",
    "refresh_token",
    "statusToken",
    "access_token",
  ])("%s is secret", (name) => {
    expect(isSecretKeyName(name)).toBe(true);
  });

  it.each([
    "enroll-token",
    "statusTokenPath",
    "SIDECAR_STATUS_TOKEN",
    "enroll__token",
    "_token",
    "tokens",
    "tokensProduced",
    "logPath",
    "secretary",
    "",
  ])("%s is not secret", (name) => {
    expect(isSecretKeyName(name)).toBe(false);
  });
});

describe("redactText", () => {
  it.each([
    {
      name: "a bearer credential keeps the header name and the word",
      text: `Authorization: Bearer ${HEX64}\nnext line`,
      redacted: "Authorization: Bearer [redacted]\nnext line",
    },
    {
      name: "the word keeps its letter case",
      text: `authorization: bearer ${HEX64}`,
      redacted: "authorization: bearer [redacted]",
    },
    {
      name: "Basic credentials, several blanks, symbols of the credential alphabet",
      text: "auth=BASIC   dXNlcjpwYXNz+/=~._- done",
      redacted: "auth=BASIC [redacted] done",
    },
    {
      name: "a word that only starts with Bearer is left alone",
      text: "xBearer abc and Bearers abc",
      redacted: "xBearer abc and Bearers abc",
    },
    {
      name: "a bare 64-hex token is not a credential",
      text: `status token ${HEX64} and STATUS_TOKEN_HASH=${HEX64}`,
      redacted: `status token ${HEX64} and STATUS_TOKEN_HASH=${HEX64}`,
    },
    {
      name: "a token shape",
      text: `session ${JWT} ok`,
      redacted: "session [redacted] ok",
    },
    {
      name: "a token shape must start with an encoded header",
      text: "abc.defg.hijk and eyJab.cdef.ghij",
      redacted: "abc.defg.hijk and eyJab.cdef.ghij",
    },
    {
      name: "token segments need four characters each",
      text: "eyJabcd.efg.hijk",
      redacted: "eyJabcd.efg.hijk",
    },
    {
      name: "a development enrolment token",
      text: `ENROLL_TOKEN=${DEV_ENROLL_TOKEN_PREFIX}Ab3_x.y-z rest`,
      redacted: "ENROLL_TOKEN=[redacted] rest",
    },
    {
      name: "the enrolment prefix alone, or inside a word, is left alone",
      text: `${DEV_ENROLL_TOKEN_PREFIX} and x${DEV_ENROLL_TOKEN_PREFIX}abc`,
      redacted: `${DEV_ENROLL_TOKEN_PREFIX} and x${DEV_ENROLL_TOKEN_PREFIX}abc`,
    },
    {
      name: "a PEM private-key block with an algorithm word, markers included",
      text: "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAKC\n-----END RSA PRIVATE KEY-----\nafter",
      redacted: "before\n[redacted private key]\nafter",
    },
    {
      name: "two PEM blocks each end at their own end marker",
      text: "-----BEGIN PRIVATE KEY-----\na\n-----END PRIVATE KEY----- mid -----BEGIN EC PRIVATE KEY-----\nb\n-----END EC PRIVATE KEY-----",
      redacted: "[redacted private key] mid [redacted private key]",
    },
    {
      name: "lower-case PEM markers do not match",
      text: "-----begin private key-----\nabc\n-----end private key-----",
      redacted: "-----begin private key-----\nabc\n-----end private key-----",
    },
    {
      name: "a public key is not a private key",
      text: "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
      redacted: "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
    },
    {
      name: "an ordinary log line",
      text: "[nurv] worker sidecar-1 started, pid 4242",
      redacted: "[nurv] worker sidecar-1 started, pid 4242",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });

  it("applies the rules in order: a bearer token shape becomes one redaction", () => {
    expect(redactText(`Bearer ${JWT}`)).toBe("Bearer [redacted]");
  });
});

describe("redactText on this system's own secrets", () => {
  const ENROLL = `${ENROLL_TOKEN_PREFIX}Zx81_q.P-7`;
  const RECOVERY = `${RECOVERY_CODE_PREFIX}k3Jd-93_x.Q`;
  const KEY_LINES = "MIIEvQIBADANBg\nkqhkiG9w0BAQEF\nAASCBKcwggSjAg";

  it.each([
    {
      name: "an enrolment token after its variable",
      text: `ENROLL_TOKEN=${ENROLL}\nnext`,
      redacted: "ENROLL_TOKEN=[redacted]\nnext",
    },
    {
      name: "an enrolment token in a sentence",
      text: `rejected token ${ENROLL}: expired`,
      redacted: "rejected token [redacted]: expired",
    },
    {
      name: "a recovery code in a sentence",
      text: `restoring wallet with ${RECOVERY} now`,
      redacted: "restoring wallet with [redacted] now",
    },
    {
      name: "a recovery code of any shape after its variable",
      text: "env RECOVERY_CODE=amber-falcon-river-stone set",
      redacted: "env RECOVERY_CODE=[redacted] set",
    },
    {
      name: "the status token after its variable",
      text: `SIDECAR_STATUS_TOKEN=${HEX64}`,
      redacted: "SIDECAR_STATUS_TOKEN=[redacted]",
    },
    {
      name: "an enrolment token of any shape after its variable, quotes included",
      text: 'ENROLL_TOKEN="abc123" RECOVERY_CODE=x',
      redacted: "ENROLL_TOKEN=[redacted] RECOVERY_CODE=[redacted]",
    },
    {
      name: "other variables, a value on the next line and names inside longer names stay",
      text: `MY_ENROLL_TOKEN=a STATUS_TOKEN_PATH=/tmp/t RECOVERY_CODE=\nx RECOVERY_CODES=b`,
      redacted: `MY_ENROLL_TOKEN=a STATUS_TOKEN_PATH=/tmp/t RECOVERY_CODE=\nx RECOVERY_CODES=b`,
    },
    {
      name: "the prefixes alone, after a letter or digit, or in capitals stay",
      text: `${ENROLL_TOKEN_PREFIX} ${RECOVERY_CODE_PREFIX} xenr_abc prec_abc 7enr_abc ENR_abc REC_abc`,
      redacted: `${ENROLL_TOKEN_PREFIX} ${RECOVERY_CODE_PREFIX} xenr_abc prec_abc 7enr_abc ENR_abc REC_abc`,
    },
    {
      name: "a key block whose end marker never came, through its last key line",
      text: `worker up\n-----BEGIN EC PRIVATE KEY-----\n${KEY_LINES}\n`,
      redacted: "worker up\n[redacted private key]\n",
    },
    {
      name: "a key block cut by the start of the text, through its end marker",
      text: `${KEY_LINES}\n-----END PRIVATE KEY-----\nworker up`,
      redacted: "[redacted private key]\nworker up",
    },
    {
      name: "cut blocks at both ends around a whole one",
      text: `${KEY_LINES}\n-----END RSA PRIVATE KEY-----\na\n-----BEGIN PRIVATE KEY-----\n${KEY_LINES}\n-----END PRIVATE KEY-----\nb\n-----BEGIN PRIVATE KEY-----\n${KEY_LINES}`,
      redacted: "[redacted private key]\na\n[redacted private key]\nb\n[redacted private key]",
    },
    {
      name: "an end marker after a whole block leaves the text before it alone",
      text: "a\n-----BEGIN PRIVATE KEY-----\nk\n-----END PRIVATE KEY-----\nworker up\n-----END PRIVATE KEY-----",
      redacted: "a\n[redacted private key]\nworker up\n[redacted private key]",
    },
    {
      name: "public key markers are not cut blocks",
      text: "abc\n-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\nabc",
      redacted: "abc\n-----END PUBLIC KEY-----\n-----BEGIN PUBLIC KEY-----\nabc",
    },
    {
      name: "generic secrets in the worker's own words stay as they are",
      text: "cookie session=abc123; password: hunter2 secret=s3cr3t",
      redacted: "cookie session=abc123; password: hunter2 secret=s3cr3t",
    },
    {
      name: "ordinary log lines stay",
      text: "[worker] job job-7 done in 1.2 s, 512 tokens\nrecovering after restart; enrolled=true\n",
      redacted:
        "[worker] job job-7 done in 1.2 s, 512 tokens\nrecovering after restart; enrolled=true\n",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });

  it("uses the prefixes that the Enroll fields show", () => {
    const page = loadPageDocument();
    const placeholder = (id: string) => page.getElementById(id)?.getAttribute("placeholder");
    expect(placeholder("enroll-token")).toBe(`${ENROLL_TOKEN_PREFIX}…`);
    expect(placeholder("enroll-recovery-code")).toBe(`${RECOVERY_CODE_PREFIX}…`);
  });
});

describe("redactText on credentials in other spellings", () => {
  it.each([
    {
      name: "a recovery code as a JSON member",
      text: '{"recovery_code":"amber-falcon-river"}',
      redacted: '{"recovery_code":[redacted]}',
    },
    {
      name: "a secret variable as a JSON member, in capitals",
      text: '{"RECOVERY_CODE":"amber-falcon-river","ok":true}',
      redacted: '{"RECOVERY_CODE":[redacted],"ok":true}',
    },
    {
      name: "a secret variable followed by a colon and a blank",
      text: "RECOVERY_CODE: amber-falcon-river\nnext",
      redacted: "RECOVERY_CODE: [redacted]\nnext",
    },
    {
      name: "the status token as a JSON member",
      text: `{"SIDECAR_STATUS_TOKEN":"${HEX64}"}`,
      redacted: '{"SIDECAR_STATUS_TOKEN":[redacted]}',
    },
    {
      name: "a PowerShell assignment with blanks around the sign",
      text: '$env:RECOVERY_CODE = "amber falcon river"; start',
      redacted: "$env:RECOVERY_CODE = [redacted]; start",
    },
    {
      name: "a quoted value with blanks goes through its closing quote",
      text: 'RECOVERY_CODE="amber falcon river" set',
      redacted: "RECOVERY_CODE=[redacted] set",
    },
    {
      name: "a refresh token as a JSON member with blanks around the sign",
      text: '{"refresh_token" : "rt.8Kq/x\\"y z", "expires":30}',
      redacted: '{"refresh_token" : [redacted], "expires":30}',
    },
    {
      name: "a session token in free text, up to a comma",
      text: "login ok, session_token: s3ss-10n.t0k, user ada",
      redacted: "login ok, session_token: [redacted], user ada",
    },
    {
      name: "names in other letter cases, without underscores, in single quotes",
      text: "enrollToken=t1 AccessToken : 't2 t3' statustoken:t4 RecoveryCode='t5'",
      redacted:
        "enrollToken=[redacted] AccessToken : [redacted] statustoken:[redacted] RecoveryCode=[redacted]",
    },
    {
      name: "a bare value ends at a closing bracket or a quote",
      text: "(access_token=t1) [enroll_token=t2] {status_token:t3} x='refresh_token=t4'",
      redacted:
        "(access_token=[redacted]) [enroll_token=[redacted]] {status_token:[redacted]} x='refresh_token=[redacted]'",
    },
    {
      name: "a JSON member inside an escaped JSON text",
      text: '{"line":"{\\"recovery_code\\":\\"amber falcon\\"}"}',
      redacted: '{"line":"{\\"recovery_code\\":[redacted]}"}',
    },
    {
      name: "a secret variable after a JSON-escaped line break",
      text: '{"msg":"env:\\nRECOVERY_CODE=amber-falcon-river"}',
      redacted: '{"msg":"env:\\nRECOVERY_CODE=[redacted]"}',
    },
    {
      name: "a quoted value that a line break cuts goes to the line's end",
      text: 'RECOVERY_CODE="amber falcon\nnext',
      redacted: "RECOVERY_CODE=[redacted]\nnext",
    },
    {
      name: "the earlier rules' results stay as they are",
      text: `session_token: Bearer ${HEX64}\nENROLL_TOKEN=${DEV_ENROLL_TOKEN_PREFIX}a1 access_token=${JWT} {"access_token":"Basic ${HEX64}"}`,
      redacted:
        'session_token: Bearer [redacted]\nENROLL_TOKEN=[redacted] access_token=[redacted] {"access_token":"Basic [redacted]"}',
    },
    {
      name: "an enrolment token after a JSON-escaped line break",
      text: '{"msg":"bad token:\\nenr_Q7sXk29LmPz0"}',
      redacted: '{"msg":"bad token:\\n[redacted]"}',
    },
    {
      name: "tokens and codes after other escapes and other non-letters",
      text: 'a\\tenr_t1 b\\renr_t2 \\"rec_c3\\" %22enr_t4%22 enroll_token%3Denr_t5 rejected%20rec_c6 _enr_t7 (rec_c8)',
      redacted:
        'a\\t[redacted] b\\r[redacted] \\"[redacted]\\" %22[redacted]%22 enroll_token%3D[redacted] rejected%20[redacted] _[redacted] ([redacted])',
    },
    {
      name: "ordinary lines with words like the names stay",
      text: "tokens: 512\nrecovery code saved\nenroll-token: see docs\nsession_tokens=3 refresh_token_path=/x\nstatus token ok",
      redacted:
        "tokens: 512\nrecovery code saved\nenroll-token: see docs\nsession_tokens=3 refresh_token_path=/x\nstatus token ok",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on key blocks cut at one end", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const AFTER_CRASH =
    "(worker crashed)\nworker ready; backend ollama model qrb5:latest\nconnect to 127.0.0.1:11434 failed: connection refused\n";

  it.each([
    {
      name: "a begin marker takes its key lines, not the lines after them",
      text: `-----BEGIN PRIVATE KEY-----\n${KEY_LINE}\n${AFTER_CRASH}`,
      redacted: `[redacted private key]\n${AFTER_CRASH}`,
    },
    {
      name: "with carriage returns and an algorithm word",
      // A real key's lines: its encoding's length says that its short last line ends it.
      text: `up\r\n${EC_PKCS8.split("\n").slice(0, -1).join("\r\n").replace("BEGIN", "BEGIN EC")}\r\n(worker crashed)\r\n`,
      redacted: "up\r\n[redacted private key]\r\n(worker crashed)\r\n",
    },
    {
      name: "a key written on the marker's line with escaped line breaks",
      text: `{"pem":"${EC_PKCS8.split("\n").slice(0, -1).join("\\n")}`,
      redacted: '{"pem":"[redacted private key]',
    },
    {
      name: "an end marker takes its key lines, not the lines before them",
      text: `worker up\njob 7 done\n${KEY_LINE}\nQUIDAQAB\n-----END RSA PRIVATE KEY-----\nnext`,
      redacted: "worker up\njob 7 done\n[redacted private key]\nnext",
    },
    {
      name: "a line that only mentions an end marker keeps the lines before it",
      text: "worker up\njob 7 done\nexpected -----END PRIVATE KEY----- at the end\nnext",
      redacted: "worker up\njob 7 done\nexpected [redacted private key] at the end\nnext",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on key lines after a prefix", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const NEXT_KEY_LINE = "Zm9vYmFyYmF6cXV4";
  const READY = "worker ready; backend ollama model qrb5:latest";

  it.each([
    {
      name: "an indented key cut by the start of the text",
      text: `  ${KEY_LINE}\n  ${NEXT_KEY_LINE}\n  -----END PRIVATE KEY-----\n${READY}`,
      redacted: `  [redacted private key]\n${READY}`,
    },
    {
      name: "a key whose lines carry a logger's tag, cut by the end of the text",
      text: `${READY}\n[worker] -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] ${KEY_LINE}`,
      redacted: `${READY}\n[worker] [redacted private key]`,
    },
    {
      name: "a tagged key cut by a crash keeps the tagged lines after it",
      text: `[worker] -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] (worker crashed)\n[worker] ${READY}`,
      redacted: `[worker] [redacted private key]\n[worker] (worker crashed)\n[worker] ${READY}`,
    },
    {
      name: "a tagged key cut by the start of the text keeps the lines before it",
      text: `[worker] ${READY}\n[worker] ${KEY_LINE}\n[worker] ${NEXT_KEY_LINE}\n[worker] -----END PRIVATE KEY-----\nnext`,
      redacted: `[worker] ${READY}\n[worker] [redacted private key]\nnext`,
    },
    {
      name: "time stamps that differ from line to line",
      text: `2025-01-02T03:04:05.678Z -----BEGIN PRIVATE KEY-----\n2025-01-02T03:04:05.679Z ${KEY_LINE}\n2025-01-02T03:04:05.680Z ${READY}`,
      redacted: `2025-01-02T03:04:05.678Z [redacted private key]\n2025-01-02T03:04:05.680Z ${READY}`,
    },
    {
      name: "a blank after the begin marker",
      text: `-----BEGIN PRIVATE KEY----- \n${KEY_LINE}\n${READY}`,
      redacted: `[redacted private key]\n${READY}`,
    },
    {
      name: "blanks after key lines, and carriage returns",
      text: `[worker] ${KEY_LINE} \r\n[worker] ${NEXT_KEY_LINE}\t\r\n[worker] -----END PRIVATE KEY-----\r\n${READY}`,
      redacted: `[worker] [redacted private key]\r\n${READY}`,
    },
    {
      name: "an encrypted key: its headers and the blank line after them",
      text: `-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,3F17F5316E2BAC89\n\n${KEY_LINE}\n${KEY_LINE}\n(worker crashed)\n${READY}`,
      redacted: `[redacted private key]\n(worker crashed)\n${READY}`,
    },
    {
      name: "a tagged encrypted key whose blank line keeps only the tag",
      text: `[worker] -----BEGIN EC PRIVATE KEY-----\r\n[worker] Proc-Type: 4,ENCRYPTED\r\n[worker] DEK-Info: AES-256-CBC,3F17F5316E2BAC89\r\n[worker]\r\n[worker] ${KEY_LINE}\r\n[worker] ${READY}`,
      redacted: `[worker] [redacted private key]\r\n[worker] ${READY}`,
    },
    {
      name: "an encrypted key's headers cut by the end of the text",
      text: `${READY}\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,3F17F5316E2BAC89\n`,
      redacted: `${READY}\n[redacted private key]\n`,
    },
    {
      name: "a line like a header with no blank line after it stays",
      text: `-----BEGIN PRIVATE KEY-----\nError: connection refused\n${READY}`,
      redacted: `[redacted private key]\nError: connection refused\n${READY}`,
    },
    {
      name: "lines after another prefix stay",
      text: `[worker] -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[ollama] QUIDAQAB\n`,
      redacted: "[worker] [redacted private key]\n[ollama] QUIDAQAB\n",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on a cut block before a whole one", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const AFTER_CRASH =
    "(worker crashed)\nworker ready; backend ollama model qrb5:latest\nconnect to 127.0.0.1:11434 failed: connection refused\n";
  const WHOLE = `-----BEGIN PRIVATE KEY-----\n${KEY_LINE}\nQUIDAQAB\n-----END PRIVATE KEY-----`;

  it.each([
    {
      name: "the lines between stay",
      text: `-----BEGIN PRIVATE KEY-----\n${KEY_LINE}\n${AFTER_CRASH}${WHOLE}\nworker up`,
      redacted: `[redacted private key]\n${AFTER_CRASH}[redacted private key]\nworker up`,
    },
    {
      name: "two cut blocks, each with an algorithm word, before a whole one",
      text: `-----BEGIN RSA PRIVATE KEY-----\n${KEY_LINE}\n(worker crashed)\n-----BEGIN EC PRIVATE KEY-----\n${KEY_LINE}\n${AFTER_CRASH}${WHOLE}`,
      redacted: `[redacted private key]\n(worker crashed)\n[redacted private key]\n${AFTER_CRASH}[redacted private key]`,
    },
    {
      name: "a begin marker right before another on its line",
      text: `-----BEGIN PRIVATE KEY----------BEGIN PRIVATE KEY-----\n${KEY_LINE}\n-----END PRIVATE KEY-----\nnext`,
      redacted: "[redacted private key][redacted private key]\nnext",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on escaped, encoded and wrapped credentials", () => {
  it.each([
    {
      name: "a JSON member whose quotes are \\u0022 escapes",
      text: String.raw`{"msg":"{\u0022recovery_code\u0022:\u0022amber-falcon\u0022,\u0022ok\u0022:1}"}`,
      redacted: String.raw`{"msg":"{\u0022recovery_code\u0022:[redacted],\u0022ok\u0022:1}"}`,
    },
    {
      name: "a recovery code's shape after a \\u0022 escape, also as a JSON member",
      text: String.raw`{"msg":"{\u0022recovery_code\u0022:\u0022rec_k3Jd-93\u0022}"} saw \u0022enr_Zx81q7\u0022`,
      redacted: String.raw`{"msg":"{\u0022recovery_code\u0022:\u0022[redacted]\u0022}"} saw \u0022[redacted]\u0022`,
    },
    {
      name: "shapes after other escapes: a backslash and a letter, \\xXX, %XX",
      text: String.raw`a\benr_t1 b\x22rec_c2 c\fenr_t3 d%27rec_c4 e\x3denr_t5`,
      redacted: String.raw`a\b[redacted] b\x22[redacted] c\f[redacted] d%27[redacted] e\x3d[redacted]`,
    },
    {
      name: "credential names after other escapes",
      text: String.raw`{"msg":"env:\u0020SIDECAR_STATUS_TOKEN=t2 \x20access_token=t3 %20status_token=t4 \fsession_token=t5"}`,
      redacted: String.raw`{"msg":"env:\u0020SIDECAR_STATUS_TOKEN=[redacted] \x20access_token=[redacted] %20status_token=[redacted] \fsession_token=[redacted]"}`,
    },
    {
      name: "a tab or a carriage return, escaped or not, before a credential name",
      text:
        String.raw`{"msg":"env:\tRECOVERY_CODE=amber \rENROLL_TOKEN=t1"}` +
        "\tRECOVERY_CODE=amber\rENROLL_TOKEN=t1\r\nworker ready; backend ollama model qrb5:latest",
      redacted:
        String.raw`{"msg":"env:\tRECOVERY_CODE=[redacted] \rENROLL_TOKEN=[redacted]"}` +
        "\tRECOVERY_CODE=[redacted]\rENROLL_TOKEN=[redacted]\r\nworker ready; backend ollama model qrb5:latest",
    },
    {
      name: "a value in a call",
      text: 'Config { status_token: Some("0123456789abcdef"), backend: "ollama" }',
      redacted: 'Config { status_token: [redacted], backend: "ollama" }',
    },
    {
      name: "a value in a record, brackets and quoted brackets inside",
      text: '{"session_token":{"value":"s3ss}10n","parts":[1,{"a":"]"}]},"ok":true}',
      redacted: '{"session_token":[redacted],"ok":true}',
    },
    {
      name: "a value in a list",
      text: '{"recovery_code":["amber","falcon"],"ok":true}',
      redacted: '{"recovery_code":[redacted],"ok":true}',
    },
    {
      name: "a value in a call that the line's end cuts",
      text: 'refresh_token=Some("rt 1\nworker ready; backend ollama model qrb5:latest',
      redacted: "refresh_token=[redacted]\nworker ready; backend ollama model qrb5:latest",
    },
    {
      name: "a string with a prefix",
      text: "access_token=b'ab cd' refresh_token: r\"rt 1\" ok",
      redacted: "access_token=[redacted] refresh_token: [redacted] ok",
    },
    {
      name: "the signs => and :=",
      text: '{"refresh_token"=>"rt 1", "ok"=>1} refresh_token := "rt 2"; next',
      redacted: '{"refresh_token"=>[redacted], "ok"=>1} refresh_token := [redacted]; next',
    },
    {
      name: "percent-encoded signs and quotes",
      text: "GET /cb?refresh_token%3Drt1 next\nbody=%22refresh_token%22%3A%22rt%201%22%7D next",
      redacted:
        "GET /cb?refresh_token%3D[redacted] next\nbody=%22refresh_token%22%3A[redacted] next",
    },
    {
      name: "quotes as \\x escapes and single quotes as escapes",
      text: String.raw`[\x22refresh_token\x22: \x22rt 1\x22] {\u0027recovery_code\u0027: \u0027amber falcon\u0027} refresh_token%3D%27rt%202%27&x=1 ok`,
      redacted: String.raw`[\x22refresh_token\x22: [redacted]] {\u0027recovery_code\u0027: [redacted]} refresh_token%3D[redacted] ok`,
    },
    {
      name: "ordinary lines with calls, brackets and quotes stay",
      text: 'worker ready; backend ollama model qrb5:latest\nSome("x") b\'y\' {"ok"=>1} a%3Db tokens := 3',
      redacted:
        'worker ready; backend ollama model qrb5:latest\nSome("x") b\'y\' {"ok"=>1} a%3Db tokens := 3',
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on hostile text", () => {
  // Shapes that made a rule try each start again through the rest of the text. Only the
  // answers are checked here; the time they take is the benchmark's.
  const BASE64 = "QUJD".repeat(2_000);
  it.each([
    {
      name: "many token starts in one run",
      text: `${"-eyJ".repeat(2_000)} ok`,
      redacted: `${"-eyJ".repeat(2_000)} ok`,
    },
    {
      name: "many token starts in one run that ends in a token",
      text: `${"-eyJ".repeat(2_000)}.abcd.efgh ok`,
      redacted: "-[redacted] ok",
    },
    {
      name: "base64 text followed by end markers on its line",
      text: `${BASE64}${"-----END PRIVATE KEY-----".repeat(300)}\nnext`,
      redacted: `${"[redacted private key]".repeat(300)}\nnext`,
    },
    {
      name: "begin markers without an end marker",
      text: `${"-----BEGIN PRIVATE KEY-----\nMC4C\nworker up\n".repeat(300)}end`,
      redacted: `${"[redacted private key]\nworker up\n".repeat(300)}end`,
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactValue", () => {
  it("replaces secret members whatever their value and redacts every text", () => {
    const value = {
      token: 42,
      ApiKey: { nested: "x" },
      password: null,
      list: [`Bearer ${HEX64}`, 1, true, null, { enroll_token: "t" }],
      statusTokenPath: "/tmp/token",
      "enroll-token": "kept",
    };
    expect(redactValue(value, 0)).toEqual({
      token: "[redacted]",
      ApiKey: "[redacted]",
      password: "[redacted]",
      list: ["Bearer [redacted]", 1, true, null, { enroll_token: "[redacted]" }],
      statusTokenPath: "/tmp/token",
      "enroll-token": "kept",
    });
  });

  it("keeps member names and their order and does not change its input", () => {
    const value = { b: 1, a: { z: "2", y: "3" }, Token: "x" };
    const copy = structuredClone(value);
    const redacted = redactValue(value) as Record<string, unknown>;
    expect(Object.keys(redacted)).toEqual(["b", "a", "Token"]);
    expect(Object.keys(redacted.a as object)).toEqual(["z", "y"]);
    expect(value).toEqual(copy);
  });

  it("keeps a member named __proto__ as a plain member", () => {
    const value = JSON.parse('{"__proto__": {"token": "t"}, "ok": 1}');
    const redacted = redactValue(value) as Record<string, unknown>;
    expect(Object.getPrototypeOf(redacted)).toBe(Object.prototype);
    expect(Object.hasOwn(redacted, "__proto__")).toBe(true);
    expect(JSON.stringify(redacted)).toBe('{"__proto__":{"token":"[redacted]"},"ok":1}');
  });

  /** A record nested `levels` deep whose innermost member is {apiKey, note}. */
  function nested(levels: number): unknown {
    let value: unknown = { apiKey: "k", note: "n" };
    for (let i = 0; i < levels; i += 1) value = { inner: value };
    return value;
  }

  function innermost(value: unknown, levels: number): unknown {
    let current = value;
    for (let i = 0; i < levels; i += 1) current = (current as { inner: unknown }).inner;
    return current;
  }

  it.each([
    // The record at depth 23: its text member, at depth 24, is still read.
    [REDACT_MAX_DEPTH - 1, { apiKey: "[redacted]", note: "n" }],
    // The record at depth 24 is still walked, but its members lie past the limit.
    [REDACT_MAX_DEPTH, { apiKey: "[redacted]", note: "[redacted]" }],
    // A record at depth 25 is replaced whole.
    [REDACT_MAX_DEPTH + 1, "[redacted]"],
  ])("a record at depth %i becomes %j", (levels, expected) => {
    expect(innermost(redactValue(nested(levels)), levels)).toEqual(expected);
  });

  it.each([
    [12, 12],
    [false, false],
    [null, null],
    [undefined, undefined],
    ["eyJhbGciOiJ.eyJzdWIiOi.sig_value", "[redacted]"],
  ])("%j gives %j", (value, redacted) => {
    expect(redactValue(value)).toEqual(redacted);
  });

  it("answers [redacted] for any value past the depth limit", () => {
    expect(redactValue({ a: 1 }, REDACT_MAX_DEPTH + 1)).toBe("[redacted]");
    expect(redactValue(7, REDACT_MAX_DEPTH)).toBe(7);
  });
});

describe("redactText on real keys cut at every line", () => {
  const KEYS = { RSA_PKCS8, EC_PKCS8, ED25519_PKCS8, ED25519_OPENSSH };
  // Each line's prefix by its number: none, a tag, time stamps whose digits turn over (.699Z to
  // .700Z), and a counter that grows a digit (999 to 1000).
  const PREFIXES: Record<string, (line: number) => string> = {
    none: () => "",
    tag: () => "[worker] ",
    "time stamp": (line) => `2025-01-02T03:04:05.${690 + line}Z `,
    counter: (line) => `worker[${996 + line}] `,
  };
  // What a worker prints when it dies: words and numbers that base64 could spell.
  const AFTER = ["Killed", "shutdown", "137", "SIGKILL", "restart 2 of 5"];
  const cases = Object.entries(KEYS).flatMap(([key, pem]) =>
    Object.entries(PREFIXES).map(([prefix, at]) => ({ key, pem, prefix, at })),
  );

  function printed(lines: readonly string[], at: (line: number) => string, first: number) {
    return lines.map((line, i) => `${at(first + i)}${line}\n`).join("");
  }

  it.each(cases)("$key with prefix $prefix, cut after each line", ({ pem, at }) => {
    const [begin, ...rest] = pem.split("\n");
    const body = rest.slice(0, -1);
    for (let kept = 0; kept <= body.length; kept += 1) {
      const key = [begin!, ...body.slice(0, kept)];
      const text = `worker up\n${printed(key, at, 0)}${printed(AFTER, at, key.length)}`;
      expect(redactText(text), `${kept} key lines`).toBe(
        `worker up\n${at(0)}[redacted private key]\n${printed(AFTER, at, key.length)}`,
      );
    }
  });

  it.each(cases)("$key with prefix $prefix, cut before each line", ({ pem, at }) => {
    const lines = pem.split("\n");
    for (let cut = 1; cut < lines.length; cut += 1) {
      const key = lines.slice(cut);
      const text = `${printed(key, at, cut)}${printed(AFTER, at, lines.length)}`;
      expect(redactText(text), `cut before line ${cut}`).toBe(
        `${at(cut)}[redacted private key]\n${printed(AFTER, at, lines.length)}`,
      );
    }
  });
});

describe("redactText on ordinary lines next to a cut key", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const READY = "worker ready; backend ollama model qrb5:latest";

  it.each([
    {
      name: "words and a count after a tagged cut key",
      text: `[worker] -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] Killed\n[worker] exiting\n[worker] restart 2 of 5`,
      redacted:
        "[worker] [redacted private key]\n[worker] Killed\n[worker] exiting\n[worker] restart 2 of 5",
    },
    {
      name: "a line like a header right after the marker",
      text: "worker up\n[worker] -----BEGIN PRIVATE KEY-----\n[worker] Fatal: signal 9\n",
      redacted: "worker up\n[worker] [redacted private key]\n[worker] Fatal: signal 9\n",
    },
    {
      name: "a time-stamped word and number",
      text: `2025-01-02T03:04:05.678Z -----BEGIN PRIVATE KEY-----\n2025-01-02T03:04:05.679Z ${KEY_LINE}\n2025-01-02T03:04:05.680Z shutdown\n2025-01-02T03:04:05.681Z 137`,
      redacted:
        "2025-01-02T03:04:05.678Z [redacted private key]\n2025-01-02T03:04:05.680Z shutdown\n2025-01-02T03:04:05.681Z 137",
    },
    {
      name: "a word in capitals before a cut key's end, whose last line is in capitals too",
      text: `FATAL\n${KEY_LINE}\nQUIDAQAB\n-----END PRIVATE KEY-----\n${READY}`,
      redacted: `FATAL\n[redacted private key]\n${READY}`,
    },
    {
      name: "a prefix whose digits turn to 0",
      text: `2025-01-02T03:04:05.679Z -----BEGIN PRIVATE KEY-----\n2025-01-02T03:04:05.680Z ${KEY_LINE}\n${READY}`,
      redacted: `2025-01-02T03:04:05.679Z [redacted private key]\n${READY}`,
    },
    {
      name: "a tagged marker line, then key lines without the tag",
      text: `[worker] -----BEGIN PRIVATE KEY-----\n${KEY_LINE}\n${KEY_LINE}\n${READY}`,
      redacted: `[worker] [redacted private key]\n${READY}`,
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on values: never less than a bare value", () => {
  it.each([
    {
      name: "characters right after an encoded quoted value",
      text: "refresh_token=%22abc%22SECRET next access_token=%22%22SECRET next",
      redacted: "refresh_token=[redacted] next access_token=[redacted] next",
    },
    {
      name: "an escaped line break ends a bare value, so the name after it is seen",
      text: "%22refresh_token%22=x\\nrefresh_token = SECRET",
      redacted: "%22refresh_token%22=[redacted]\\nrefresh_token = [redacted]",
    },
    {
      name: "a JSON log line that carries a dump across escaped line breaks",
      text: `{"msg":"config:\\nrefresh_token: rt1\\nstatus_token: ${HEX64}"}`,
      redacted: '{"msg":"config:\\nrefresh_token: [redacted]\\nstatus_token: [redacted]"}',
    },
    {
      name: "escaped tabs, carriage returns and line breaks in other spellings",
      text: "refresh_token=a\\tstatus_token=b\\u000aaccess_token=c%0Aenroll_token=d\\rrecovery_code=e\\\\nRECOVERY_CODE=f",
      redacted:
        "refresh_token=[redacted]\\tstatus_token=[redacted]\\u000aaccess_token=[redacted]%0Aenroll_token=[redacted]\\rrecovery_code=[redacted]\\\\nRECOVERY_CODE=[redacted]",
    },
    {
      name: "an apostrophe in a bracketed value",
      text: "refresh_token: (user's session expired) re-enrolling; job=7 status=ok\nrefresh_token: (o'b'x) next",
      redacted:
        "refresh_token: [redacted] re-enrolling; job=7 status=ok\nrefresh_token: [redacted] next",
    },
    {
      name: "an apostrophe in a bare value",
      text: "refresh_token=rob's-token next refresh_token=a'b'c next",
      redacted: "refresh_token=[redacted] next refresh_token=[redacted] next",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on a Rust worker's and other loggers' spellings", () => {
  const MODEL = 'model: "qrb5:latest"';

  it.each([
    {
      name: "a struct with a blank before its brace",
      text: `refresh_token: Token { value: "rt-8Kq" }, ${MODEL}`,
      redacted: `refresh_token: [redacted], ${MODEL}`,
    },
    {
      name: "pretty Debug across lines",
      text: `Config {\n    status_token: Some(\n        "${HEX64}",\n    ),\n    ${MODEL},\n}`,
      redacted: `Config {\n    status_token: [redacted],\n    ${MODEL},\n}`,
    },
    {
      name: "pretty JSON across lines",
      text: '{\n  "refresh_token": {\n    "value": "rt-8Kq"\n  },\n  "model": "qrb5:latest"\n}',
      redacted: '{\n  "refresh_token": [redacted],\n  "model": "qrb5:latest"\n}',
    },
    {
      name: "an unclosed value ends before a line indented no deeper than the name's",
      text: `refresh_token: Some(\n  "rt-8Kq",\n${MODEL}`,
      redacted: `refresh_token: [redacted]\n${MODEL}`,
    },
    {
      name: "a YAML value on the next line",
      text: `refresh_token:\n  rt-8Kq\r\n${MODEL}`,
      redacted: `refresh_token:\n  [redacted]\r\n${MODEL}`,
    },
    {
      name: "a YAML block",
      text: `auth:\n  refresh_token: |\n    rt-8Kq\n\n    more\n  ${MODEL}`,
      redacted: `auth:\n  refresh_token: |\n    [redacted]\n  ${MODEL}`,
    },
    {
      name: "escapes escaped again, as JSON inside JSON writes them",
      text: String.raw`{\\u0022refresh_token\\u0022:\\u0022rt-8Kq\\u0022} {\\"refresh_token\\":\\"rt 8Kq\\"} %2522refresh_token%2522%253A%2522rt 8Kq%2522 next`,
      redacted: String.raw`{\\u0022refresh_token\\u0022:[redacted]} {\\"refresh_token\\":[redacted]} %2522refresh_token%2522%253A[redacted] next`,
    },
    {
      name: "development enrolment tokens, bare and after escapes",
      text: String.raw`rejected nurv-enroll-Ab3_x: expired {"msg":"bad:\nnurv-enroll-Q7s"} %22nurv-enroll-k2%22 \u0022nurv-enroll-z9\u0022 %2522nurv-enroll-w1`,
      redacted: String.raw`rejected [redacted]: expired {"msg":"bad:\n[redacted]"} %22[redacted]%22 \u0022[redacted]\u0022 %2522[redacted]`,
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });

  it.each([
    // 64 lines after the name's: the value ends at the next line break.
    {
      name: "lines",
      lines: Array.from({ length: 100 }, (_, i) => `  line ${i}`),
      rest: (text: string) => text.slice(text.indexOf("\n  line 64")),
    },
    // 4 KiB past the value's start, inside the fifth line of 1,000.
    {
      name: "characters",
      lines: Array(8).fill(`  ${"y".repeat(998)}`),
      rest: (text: string) => text.slice(text.indexOf("(") + 4_096),
    },
  ])("ends a value that spans lines at its bound of $name", ({ lines, rest }) => {
    const text = `refresh_token: (\n${lines.join("\n")}`;
    const expected = `refresh_token: [redacted]${rest(text)}`;
    const redacted = redactText(text);
    expect(redacted.length).toBe(expected.length);
    expect(redacted).toBe(expected);
  });
});

describe("redactText on a value after escaped line breaks, tabs and a line continuation", () => {
  it.each([
    {
      name: "a JSON logger's message with the value after an escaped line break",
      text: '{"message": "refresh_token:\\nrt-8KqZ3xYpQ9sLmN2w", "level": "INFO"}',
      redacted: '{"message": "refresh_token:\\n[redacted]", "level": "INFO"}',
    },
    {
      name: "an escaped tab",
      text: '{"msg":"status_token=\\tab12cd34ef56ab12cd34ef56"}',
      redacted: '{"msg":"status_token=\\t[redacted]"}',
    },
    {
      name: "an encoded line break, one escaped again, one encoded again",
      text: "ENROLL_TOKEN: %0Aamber-falcon next RECOVERY_CODE: \\\\namber-river next status_token%3D%250Aab12cd34 next",
      redacted:
        "ENROLL_TOKEN: %0A[redacted] next RECOVERY_CODE: \\\\n[redacted] next status_token%3D%250A[redacted] next",
    },
    {
      name: "a YAML value on the next line inside an escaped string",
      text: '{"msg":"auth:\\n  refresh_token:\\n    rt-8KqZ3xYpQ9sLmN2w\\n  model: qrb5"}',
      redacted: '{"msg":"auth:\\n  refresh_token:\\n    [redacted]\\n  model: qrb5"}',
    },
    {
      name: "a shell line continuation, also with a carriage return and under a tag",
      text: "REFRESH_TOKEN=\\\n  rt-8Kq-secret\nnext\r\nREFRESH_TOKEN=\\\r\nrt-9Lm-secret\r\n[worker] REFRESH_TOKEN=\\\n[worker]   rt-7Xy-secret\n[worker] next",
      redacted:
        "REFRESH_TOKEN=\\\n  [redacted]\nnext\r\nREFRESH_TOKEN=\\\r\n[redacted]\r\n[worker] REFRESH_TOKEN=\\\n[worker]   [redacted]\n[worker] next",
    },
    {
      name: "past the bound of 64 line breaks the value is no longer looked for",
      text: `refresh_token:${"\\n".repeat(65)}model: qrb5`,
      redacted: `refresh_token:${"\\n".repeat(65)}model: qrb5`,
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on end markers named in ordinary lines", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";

  it.each([
    {
      name: "a message that names the marker keeps the word above it and its own text",
      text: "worker up\nKilled\nError: expected -----END PRIVATE KEY----- at the end of the file\nnext",
      redacted:
        "worker up\nKilled\nError: expected [redacted private key] at the end of the file\nnext",
    },
    {
      name: "a number above a tagged marker",
      text: "137\n[worker] -----END PRIVATE KEY-----\nnext",
      redacted: "137\n[worker] [redacted private key]\nnext",
    },
    {
      name: "a word in capitals above a message that names the marker",
      text: "job 7 done\nFATAL\nkey parse error: missing -----END RSA PRIVATE KEY-----\n",
      redacted: "job 7 done\nFATAL\nkey parse error: missing [redacted private key]\n",
    },
    {
      name: "a word or a number alone above a marker on its own line",
      text: "worker up\nKilled\n-----END PRIVATE KEY-----\n137\n-----END PRIVATE KEY-----\nnext",
      redacted: "worker up\nKilled\n[redacted private key]\n137\n[redacted private key]\nnext",
    },
    {
      name: "key lines without the tag that the marker's line carries",
      text: `${KEY_LINE}\n${KEY_LINE}\n[worker] -----END PRIVATE KEY-----\nnext`,
      redacted: `${KEY_LINE}\n${KEY_LINE}\n[worker] [redacted private key]\nnext`,
    },
    {
      name: "lines of another width above a cut key",
      text: `worker2\n/var/lib/nurv\n3/5\n${KEY_LINE}\n${KEY_LINE}\nZg==\n-----END PRIVATE KEY-----\nnext`,
      redacted: "worker2\n/var/lib/nurv\n3/5\n[redacted private key]\nnext",
    },
    {
      name: "a short line and a word above an end marker",
      text: "worker up\nworker12\nKilled\n-----END PRIVATE KEY-----\nnext",
      redacted: "worker up\nworker12\nKilled\n[redacted private key]\nnext",
    },
    {
      name: "a key line that the text's start cut, above a cut key's lines",
      text: `YmF6cXV4Zm9v\n${KEY_LINE}\n${KEY_LINE}\nZg==\n-----END PRIVATE KEY-----\nnext`,
      redacted: "[redacted private key]\nnext",
    },
    {
      name: "a YAML value and a number above an end marker",
      text: "ENROLL_TOKEN:\n  AAAAAAjA\n137\n-----END PRIVATE KEY-----\nnext",
      redacted: "ENROLL_TOKEN:\n  [redacted]\n137\n[redacted private key]\nnext",
    },
    {
      name: "a line indented deeper than the marker's, under a time stamp",
      text: '03:04:05.0Z ENROLL_TOKEN:\n03:04:05.1Z   AAAAAAA6\n03:04:05.2Z -----END PRIVATE KEY-----\n03:04:05.3Z   model: "qrb5"',
      redacted:
        '03:04:05.0Z ENROLL_TOKEN:\n03:04:05.1Z   [redacted]\n03:04:05.2Z [redacted private key]\n03:04:05.3Z   model: "qrb5"',
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on key text and values under a logger's prefix", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const NEXT_KEY_LINE = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4";

  it.each([
    {
      name: "a begin marker after a label in a tagged log",
      text: `[worker] device key: -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] ${NEXT_KEY_LINE}\n[worker] Killed`,
      redacted: "[worker] device key: [redacted private key]\n[worker] Killed",
    },
    {
      name: "a label that begins like the key text",
      text: `[worker] MII key: -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] ${NEXT_KEY_LINE}\n[worker] Killed`,
      redacted: "[worker] MII key: [redacted private key]\n[worker] Killed",
    },
    {
      name: "a begin marker after a label, with time stamps",
      text: `2025-01-02T03:04:05.699Z key: -----BEGIN PRIVATE KEY-----\n2025-01-02T03:04:05.700Z ${KEY_LINE}\n2025-01-02T03:04:05.701Z restart 2 of 5`,
      redacted:
        "2025-01-02T03:04:05.699Z key: [redacted private key]\n2025-01-02T03:04:05.701Z restart 2 of 5",
    },
    {
      name: "key lines indented under a begin marker",
      text: `-----BEGIN PRIVATE KEY-----\n  ${KEY_LINE}\n  ${NEXT_KEY_LINE}\nok`,
      redacted: "[redacted private key]\nok",
    },
    {
      name: "a cut key inside a JSON string with escaped line breaks",
      text: `{"key":"-----BEGIN PRIVATE KEY-----\\n${KEY_LINE}\\n${NEXT_KEY_LINE}","level":"error"}`,
      redacted: '{"key":"[redacted private key]","level":"error"}',
    },
    {
      name: "a cut key on one line with its line breaks as \\u000a or %0A",
      text: `{"key":"-----BEGIN PRIVATE KEY-----\\u000a${KEY_LINE}\\u000a${NEXT_KEY_LINE}"} key=-----BEGIN PRIVATE KEY-----%0A${KEY_LINE}%250A${NEXT_KEY_LINE} next`,
      redacted: '{"key":"[redacted private key]"} key=[redacted private key] next',
    },
    {
      name: "a key whose line breaks became blanks, then cut",
      text: `x -----BEGIN PRIVATE KEY----- ${KEY_LINE} ${NEXT_KEY_LINE}\nKilled`,
      redacted: "x [redacted private key]\nKilled",
    },
    {
      name: "a YAML value on the next tagged line",
      text: "[worker] refresh_token:\n[worker]   rt-8KqZ3xYpQ9sLmN2w\n[worker] model: qrb5",
      redacted: "[worker] refresh_token:\n[worker]   [redacted]\n[worker] model: qrb5",
    },
    {
      name: "pretty Debug across time-stamped lines",
      text: `12:00:01.9 Config {\n12:00:01.9     status_token: Some(\n12:00:02.0         "${HEX64}",\n12:00:02.0     ),\n12:00:02.0     model: "qrb5",\n12:00:02.1 }`,
      redacted:
        '12:00:01.9 Config {\n12:00:01.9     status_token: [redacted],\n12:00:02.0     model: "qrb5",\n12:00:02.1 }',
    },
    {
      name: "a wrapped value across tagged lines",
      text: '[worker] refresh_token: Token {\n[worker]     value: "rt-8Kq",\n[worker] }\n[worker] next',
      redacted: "[worker] refresh_token: [redacted]\n[worker] next",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on what a value or a cut key may take with it", () => {
  const KEY_LINE = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj";
  const NEXT_KEY_LINE = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4";
  const ORDINARY = [
    "KeyboardInterrupt",
    "OOMKilled",
    "BrokenPipe",
    "/var/lib/nurv",
    "==========",
    "3/5",
    "qrb5",
    "worker2",
  ];

  it.each([
    {
      name: "a bracketed value",
      text: `refresh_token: (\n  ${"connect failed; ".repeat(3840)}\nnext`,
      valueStart: "(",
    },
    {
      name: "a YAML value",
      text: `refresh_token:\n  ${"connect failed; ".repeat(300)}\nnext`,
      valueStart: "connect",
    },
  ])("ends $name within a line 4 KiB past its start", ({ text, valueStart }) => {
    const start = text.indexOf(valueStart);
    const expected = `${text.slice(0, start)}[redacted]${text.slice(start + 4_096)}`;
    const redacted = redactText(text);
    expect(redacted.length).toBe(expected.length);
    expect(redacted).toBe(expected);
  });

  it.each(ORDINARY.flatMap((line) => ["", "[worker] "].map((prefix) => ({ line, prefix }))))(
    "$line after a cut key with prefix '$prefix' stays",
    ({ line, prefix }) => {
      const key = [`-----BEGIN PRIVATE KEY-----`, KEY_LINE, NEXT_KEY_LINE, line, "next"];
      const text = key.map((part) => `${prefix}${part}\n`).join("");
      expect(redactText(text)).toBe(
        `${prefix}[redacted private key]\n${prefix}${line}\n${prefix}next\n`,
      );
    },
  );

  it.each([
    {
      name: "a key's short last line, as its encoding's length says, goes before a crash",
      text: `-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIM/GeX6QvzafIBu11/fXgM2Gnw01dtz7bkqQ3+PouiD8\nqrb5\n`,
      redacted: "[redacted private key]\nqrb5\n",
    },
    {
      name: "a short line at the text's end after a cut key stays",
      text: `[worker] -----BEGIN PRIVATE KEY-----\n[worker] ${KEY_LINE}\n[worker] qrb5`,
      redacted: "[worker] [redacted private key]\n[worker] qrb5",
    },
    {
      name: "short lines right after a begin marker stay",
      text: "-----BEGIN PRIVATE KEY-----\nqrb5\n3/5\nnext",
      redacted: "[redacted private key]\nqrb5\n3/5\nnext",
    },
    {
      name: "a number of the key lines' width after a cut key stays",
      text: "-----BEGIN PRIVATE KEY-----\nMIIEvQIB\nADANBgkq\n20250102\nnext",
      redacted: "[redacted private key]\n20250102\nnext",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on token shapes and authorization credentials after an escape", () => {
  it.each([
    {
      name: "a token shape after \\u0022, %22, \\x22, an escaped line break or tab",
      text: String.raw`saw \u0022${JWT}\u0022 q=%22${JWT}%22 {"msg":"token:\n${JWT}"} x\t${JWT} %2522${JWT} \x22${JWT}`,
      redacted: String.raw`saw \u0022[redacted]\u0022 q=%22[redacted]%22 {"msg":"token:\n[redacted]"} x\t[redacted] %2522[redacted] \x22[redacted]`,
    },
    {
      name: "Bearer and Basic after \\u0022, an escaped line break or tab",
      text: String.raw`{\u0022authorization\u0022:\u0022Bearer 0123456789abcdef0123\u0022} {"msg":"headers:\nBearer 0123456789abcdef0123"} x\tBasic dXNlcjpwYXNzd29yZA==`,
      redacted: String.raw`{\u0022authorization\u0022:\u0022Bearer [redacted]\u0022} {"msg":"headers:\nBearer [redacted]"} x\tBasic [redacted]`,
    },
    {
      name: "words that only end like an escape stay",
      text: `xeyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ3b3JrZXItMSJ9.dBjftJeZ4CVP and nBearer abc and 22Basic abc`,
      redacted: `xeyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ3b3JrZXItMSJ9.dBjftJeZ4CVP and nBearer abc and 22Basic abc`,
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});

describe("redactText on rules that other rows leave unreached", () => {
  it.each([
    {
      name: "escapes and percent signs inside a bracketed value",
      text: 'refresh_token=(50%) next refresh_token=(a%2 b) next refresh_token=(\\"x) y\\") next',
      redacted:
        "refresh_token=[redacted] next refresh_token=[redacted] next refresh_token=[redacted] next",
    },
    {
      name: "a token whose segments begin and end with A, 0, Z, 9, a, z, _ or -",
      text: "t eyJhbGciOiJ9A.AbcdZ.0bc9 t eyJ0eXAiOi0.0xyz_.Aqz-9 t eyJhbGciOi_.-abz.zab_ t",
      redacted: "t [redacted] t [redacted] t [redacted] t",
    },
    {
      name: "a status token in escaped JSON",
      text: `{\\"status_token\\":\\"${HEX64}\\"} next`,
      redacted: '{\\"status_token\\":[redacted]} next',
    },
    {
      name: "a YAML value on the next line after a carriage return and a blank line",
      text: "refresh_token:\r\n\r\n  rt-8Kq\r\nmodel: qrb5",
      redacted: "refresh_token:\r\n\r\n  [redacted]\r\nmodel: qrb5",
    },
    {
      name: "a begin marker right after a sign, whole and cut",
      text: "pem=-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n-----END PRIVATE KEY----- next\nstatus_token=-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\nKilled",
      redacted: "pem=[redacted private key] next\nstatus_token=[redacted private key]\nKilled",
    },
  ])("$name", ({ text, redacted }) => {
    expect(redactText(text)).toBe(redacted);
  });
});
