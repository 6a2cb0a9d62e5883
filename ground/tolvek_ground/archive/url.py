# SPDX-License-Identifier: MIT
"""The URL of an archive's server, as the station sends queries to it.

A URL is checked before any request: http or https, its host name in IDNA
form, ASCII elsewhere, no ``query`` of its own. The user and password it
may carry go as basic authentication and are never shown.
"""

from __future__ import annotations

import ipaddress
import re
import urllib.parse

_LABEL = re.compile(r"[A-Za-z0-9_-]{1,63}\Z")
_PASSWORD_PARAMETER = re.compile(r"(?i)([?&;]password=)[^&#]*")


class UrlError(ValueError):
    """A URL the station does not send queries to."""


def checked_url(text: str) -> str:
    """The URL as it is sent: http or https, its host name in IDNA (ASCII)
    form, ASCII elsewhere, and no ``query`` parameter of its own; ``UrlError``
    for any URL the HTTP layer could not send."""
    if any(ord(ch) <= 32 or ord(ch) == 127 for ch in text):
        raise UrlError("a URL has no blanks or control characters")
    try:
        parts = urllib.parse.urlsplit(text)
        port = parts.port
    except ValueError as error:
        raise UrlError(f"not a URL: {error}") from None
    if parts.scheme not in ("http", "https"):
        raise UrlError("the URL must be http:// or https://")
    if not parts.hostname:
        raise UrlError("the URL names no host")
    bracketed = parts.netloc.rpartition("@")[2].startswith("[")
    host = _ipv6_host(parts.hostname) if bracketed else _host_name(parts.hostname)
    if port == 0:
        raise UrlError("port 0 takes no connections")
    userinfo, at, _ = parts.netloc.rpartition("@")
    # The request line and headers are ASCII: only the host has an encoding of its own.
    if not (userinfo + parts.path + parts.query + parts.fragment).isascii():
        raise UrlError("outside the host name a URL is ASCII; percent-encode other characters")
    if ":" in urllib.parse.unquote(parts.username or ""):
        raise UrlError("a user name cannot hold ':'")
    if parts.fragment or "query" in urllib.parse.parse_qs(parts.query, keep_blank_values=True):
        raise UrlError("the URL may not carry a query or fragment of its own")
    netloc = userinfo + at + (f"[{host}]" if bracketed else host) + ("" if port is None else f":{port}")
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path, parts.query, ""))


def _host_name(name: str) -> str:
    try:
        encoded = name.encode("idna").decode("ascii")
    except UnicodeError as error:
        raise UrlError(f"the host name has no IDNA form: {error}") from None
    # A name resolves only with labels of 1 ... 63 name characters, 253 in all.
    labels = encoded[:-1] if encoded.endswith(".") else encoded
    if len(labels) > 253:
        raise UrlError("the host name is longer than 253 characters")
    if not all(_LABEL.match(label) for label in labels.split(".")):
        raise UrlError("the host name is not labels of 1 to 63 letters, digits, - or _")
    return encoded


def _ipv6_host(address: str) -> str:
    try:
        ipaddress.IPv6Address(address)
    except ValueError:
        raise UrlError("a host in brackets must be an IPv6 address") from None
    if "%" in address:
        raise UrlError("an IPv6 address with a zone cannot be sent")
    return address


def without_credentials(text: str) -> str:
    """The text of a URL, as far as it is one, with its user information
    and password parameters masked, for messages."""
    scheme, slashes, rest = text.partition("//")
    if not slashes:
        return text
    end = min([at for at in (rest.find(mark) for mark in "/?#") if at >= 0] + [len(rest)])
    authority = rest[:end]
    if "@" in authority:
        authority = "***@" + authority.rpartition("@")[2]
    return scheme + slashes + authority + _PASSWORD_PARAMETER.sub(r"\1***", rest[end:])


def request_url(url: str, sql: str) -> str:
    """The GET request of a query: the URL with the query as its ``query`` parameter."""
    parts = urllib.parse.urlsplit(url)
    query = (parts.query + "&" if parts.query else "") + urllib.parse.urlencode({"query": sql})
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path or "/", query, ""))
