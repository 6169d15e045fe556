// Masks credentials in log text before it is shown or pasted elsewhere: query values of token and
// key parameters, Bearer values, JSON members that hold an authorization header or are named like a
// token, secret, password or jwt, and any three-part "eyJ…" token wherever it stands.

export const kRedacted = "[redacted]";

const kSecretName = String.raw`[^"\\]*(?:authorization|token|secret|password|jwt)[^"\\]*`;
// A JSON member with a string value.
const kSecretMember = new RegExp(String.raw`("${kSecretName}"\s*:\s*")(?:[^"\\]|\\.)*"`, "gi");
// The same inside a JSON text that a log line carries as a string, its quotes escaped.
const kEscapedSecretMember = new RegExp(String.raw`(\\"${kSecretName}\\"\s*:\s*\\")(?:[^"\\]|\\[^"])*\\"`, "gi");
const kQueryValue = /((?:token|key)=)[^&\s"'#\\]+/gi;
const kBearer = /\b(Bearer\s+)[A-Za-z0-9\-._~+/]+=*/gi;
const kThreePartToken = /\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*/g;

export function redactLogText(text: string): string {
  return text
    .replace(kSecretMember, `$1${kRedacted}"`)
    .replace(kEscapedSecretMember, `$1${kRedacted}\\"`)
    .replace(kQueryValue, `$1${kRedacted}`)
    .replace(kBearer, `$1${kRedacted}`)
    .replace(kThreePartToken, kRedacted);
}
