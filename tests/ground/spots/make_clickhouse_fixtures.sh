#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Regenerates the ClickHouse fixtures of the spot reader tests from a real
# server: the query results on a table shaped like the public WSPR database's
# wspr.rx, in CSVWithNames, TSVWithNames and JSONEachRow, as ClickHouse writes
# them. The tests read only the files this writes; they never need the server.
#
# Needs Debian's clickhouse-server and clickhouse-client. Starts a private
# server on loopback in a temporary folder (not the system service), with the
# server's time zone UTC as the public database's is, and stops it at the end.
#
#   tests/ground/spots/make_clickhouse_fixtures.sh [FOLDER]
#
# writes into tests/ground/spots/fixtures, or into FOLDER to compare.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/fixtures"}
dir=$(mktemp -d)
port=${CLICKHOUSE_TEST_PORT:-19757}
pid=

stop() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap stop EXIT INT TERM

mkdir -p "$dir/data" "$dir/tmp" "$dir/user_files" "$dir/format_schemas"
cat > "$dir/config.xml" <<XML
<yandex>
  <logger><level>warning</level><log>$dir/server.log</log><errorlog>$dir/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$port</tcp_port>
  <path>$dir/data/</path>
  <tmp_path>$dir/tmp/</tmp_path>
  <user_files_path>$dir/user_files/</user_files_path>
  <format_schema_path>$dir/format_schemas/</format_schema_path>
  <users_config>$dir/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>5368709120</mark_cache_size>
</yandex>
XML
cat > "$dir/users.xml" <<XML
<yandex>
  <profiles><default></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
  </users>
  <quotas><default></default></quotas>
</yandex>
XML

clickhouse-server --config-file="$dir/config.xml" > "$dir/stdout.log" 2>&1 &
pid=$!
client() { clickhouse-client --host 127.0.0.1 --port "$port" "$@"; }
tries=0
until client --query "SELECT 1" > /dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 60 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "clickhouse-server did not start; its log:" >&2
        cat "$dir/stdout.log" "$dir/error.log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.5
done

client --query "CREATE DATABASE wspr"
client --query "CREATE TABLE wspr.rx (
    time DateTime, band Int16,
    rx_sign String, rx_lat Float32, rx_lon Float32, rx_loc String,
    tx_sign String, tx_lat Float32, tx_lon Float32, tx_loc String,
    distance UInt16, azimuth UInt16, rx_azimuth UInt16,
    frequency UInt64, power Int8, snr Int8, drift Int8,
    version String, code Int8
) ENGINE = MergeTree ORDER BY time"

# Rows as the public database holds them, and the awkward ones: an odd
# minute, a comma, a tab, a newline, a quote and a backslash inside strings,
# a call sign in another script, a compound call without a locator.
client --query "INSERT INTO wspr.rx VALUES
    ('2024-03-01 12:00:00', 14, 'DO5EU', 52.354, 12.708, 'JO62qm', 'Q01ABC', 40.5, -73.9, 'FN30', 6320, 292, 48, 14097061, 23, -18, 0, '2.6.1', 1),
    ('2024-03-01 12:00:00', 14, 'K1XYZ', 42.104, -71.042, 'FN42ab', '0A1BCD', 21.3, -157.8, 'BL11', 8120, 280, 60, 14097112, 37, -7, -1, '2.7.0', 1),
    ('2024-03-01 12:02:00', 10, 'VK7JJ', -42.9, 147.3, 'QE37', 'K1ABC', 42.1, -71.0, 'FN42', 16990, 60, 250, 10140188, 30, -25, 1, 'WD_3.1.0', 1),
    ('2024-03-01 12:03:00', 14, 'G4ABC', 51.5, -0.1, 'IO91wm', 'PJ4/K1ABC', 0, 0, '', 0, 0, 0, 14097033, 37, -21, 0, '2.6.1', 1),
    ('2024-03-01 12:04:00', 14, 'RX,1', 50.0, 10.0, 'JO50', 'TX\tTAB', 0, 0, 'JO51', 100, 90, 270, 14097050, 10, -3, 0, 'say \"hi\"', 2),
    ('2024-03-01 12:06:00', 7, 'BACK\\\\SLASH', 35.0, 139.0, 'PM95', 'ДЖ1ABC', 55.7, 37.6, 'KO85', 7500, 330, 45, 7040099, 20, -28, 2, '', 1),
    ('2024-03-01 12:08:00', 14, 'LF1NE', 60.0, 5.0, 'JP20', 'K1ABC', 42.1, -71.0, 'FN42', 5500, 300, 60, 14097020, 37, -16, 0, 'two\nlines', 1)"

query="SELECT time, band, rx_sign, rx_lat, rx_lon, rx_loc, tx_sign, tx_lat, tx_lon, tx_loc,
               distance, azimuth, rx_azimuth, frequency, power, snr, drift, version, code
        FROM wspr.rx ORDER BY time, rx_sign"
client --query "$query FORMAT CSVWithNames" > "$out/clickhouse.csv"
client --query "$query FORMAT TSVWithNames" > "$out/clickhouse.tsv"
client --query "$query FORMAT JSONEachRow" > "$out/clickhouse.jsonl"
# A narrower query, its columns in another order, as a user might write one.
client --query "SELECT tx_sign, frequency, time, snr, rx_sign FROM wspr.rx ORDER BY time, rx_sign
                FORMAT TSVWithNames" > "$out/clickhouse_subset.tsv"
# NULL where a query leaves a value out, as CSV and TSV write it (\N).
nulls="SELECT time, tx_sign, tx_loc, frequency, snr, rx_sign, if(power > 30, NULL, power) AS power
       FROM wspr.rx ORDER BY time, rx_sign"
client --query "$nulls FORMAT CSVWithNames" > "$out/clickhouse_null.csv"
client --query "$nulls FORMAT TSVWithNames" > "$out/clickhouse_null.tsv"
client --query "SELECT version() FORMAT TSV" > "$out/clickhouse.version"
echo "wrote $out/clickhouse.{csv,tsv,jsonl}, clickhouse_subset.tsv, clickhouse_null.{csv,tsv} from ClickHouse $(cat "$out/clickhouse.version")"
