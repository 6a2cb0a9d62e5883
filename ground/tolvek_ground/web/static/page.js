// SPDX-License-Identifier: MIT
// A flight's page (/flight/NAME): the choice of span, the "now" panel, the
// map, the chosen record, the plots and the table, drawn again whenever
// the database changes: only what changed.

import { compare, flightJson, json } from "./data.js";
import { showHealth } from "./health.js";
import { agoText, follow, oneAtATime } from "./live.js";
import { FlightMap } from "./map.js";
import { drawNow, refreshAgo } from "./now.js";
import { Plots } from "./plots.js";
import { drawRecord } from "./record.js";
import { RecordTable } from "./table.js";
import { derive } from "./track.js";
import { element, isoTime, positions } from "./values.js";

const state = { flight: null, listed: null, selected: undefined, draws: 0, loads: 0,
                span: null, schemaText: null, points: [], derived: [], predictionMade: undefined };

export function flightName() {
  return decodeURIComponent(location.pathname.replace(/^\/flight\//, ""));
}

function choiceQuery() {
  const form = document.getElementById("choice");
  const query = new URLSearchParams();
  for (const key of ["since", "until"]) {
    const value = form.elements[key].value.trim();
    if (value) query.set(key, value);
  }
  const statuses = [...form.querySelectorAll("input[name=status]:checked")].map((box) => box.value);
  // None ticked is taken as all: an empty page would say nothing.
  if (statuses.length && statuses.length < 3) query.set("status", statuses.join(","));
  return query;
}

function setChoice(query) {
  const form = document.getElementById("choice");
  for (const key of ["since", "until"]) form.elements[key].value = query.get(key) || "";
  if (query.get("status")) {
    const chosen = query.get("status").split(",");
    for (const box of form.querySelectorAll("input[name=status]")) box.checked = chosen.includes(box.value);
  }
}

function setExports(query) {
  for (const link of document.querySelectorAll("#exports a")) {
    const params = new URLSearchParams(query);
    params.set("flight", state.name);
    params.set("format", link.dataset.format);
    link.href = `/export?${params}`;
  }
}

function note(text) {
  const node = document.getElementById("note");
  node.textContent = text || "";
  node.hidden = !text;
}

function recordOf(key) {
  return state.flight ? state.flight.records.find((record) => record.key === key) : undefined;
}

async function showRecord(key) {
  const node = document.getElementById("record");
  const record = recordOf(key);
  node.hidden = !record;
  if (!record) return;
  const point = state.points.find((p) => p.record.key === key) || null;
  drawRecord(node, state.flight, record, point, state.reports.get(key));
  if (state.reports.has(key)) return;
  const query = new URLSearchParams({ flight: state.name, start: String(record.start) });
  try {
    const reports = await json(`/api/record?${query}`);
    state.reports.set(key, reports);
    if (state.selected === key) drawRecord(node, state.flight, recordOf(key) || record, point, reports);
  } catch (error) {
    node.append(element("p", "note", String(error.message || error)));
  }
}

function select(key, from) {
  state.selected = key;
  state.map.select(key, from);
  state.table.select(key, from);
  const index = state.flight.records.findIndex((record) => record.key === key);
  state.plots.select(index);
  showRecord(key);
  if (from === "table") {
    // A row tapped far below the map (a phone's table) brings the map, and the record's popup, into view.
    const map = document.getElementById("map").getBoundingClientRect();
    if (map.bottom < 80 || map.top > window.innerHeight - 80) {
      document.getElementById("map").scrollIntoView({ block: "start" });
    }
  }
}

function setSpan(span) {
  state.span = span;
  state.map.setSpan(span);
  state.table.setSpan(span);
  state.plots.setSpan(span);
  const bar = document.getElementById("span");
  bar.hidden = !span;
  if (span) {
    const text = (t) => isoTime(Math.round(t)).replace("T", " ");
    document.getElementById("span-text").textContent = `${text(span[0])} to ${text(span[1])}`;
  }
}

function showHeard() {
  const node = document.getElementById("heard");
  const heard = state.flight && state.flight.last_heard;
  node.textContent = heard ? `heard ${agoText(Date.now() / 1000 - heard)}` : "not heard yet";
  if (heard) node.title = new Date(heard * 1000).toISOString();
  refreshAgo(document.getElementById("now"));
}

function listFlights(listed) {
  const choice = document.getElementById("flight");
  const options = listed.flights.map((flight) => {
    const option = document.createElement("option");
    option.value = flight.name;
    const last = flight.last === null ? "no records" : `${flight.records} records, last ${isoTime(flight.last).slice(0, 16).replace("T", " ")}`;
    option.textContent = `${flight.name} (${last})`;
    return option;
  });
  if (!listed.flights.some((flight) => flight.name === state.name)) {
    options.push(element("option", null, state.name));
    options[options.length - 1].value = state.name;
  }
  choice.replaceChildren(...options);
  choice.value = state.name;
  state.listed = listed.flights.find((flight) => flight.name === state.name) || null;
}

async function draw({ fit }) {
  const query = choiceQuery();
  const started = performance.now();
  const [flight, listed] = await Promise.all([flightJson(`/api/flight?${new URLSearchParams([["flight", state.name], ...query])}`),
                                              json("/api/flights")]);
  const fetched = performance.now();
  listFlights(listed);
  state.loads += 1;
  document.body.dataset.loads = String(state.loads);
  if (!flight.schema) {
    note(flight.note || "no records");
    document.body.dataset.state = "ready";
    return;
  }
  const schemaText = JSON.stringify(flight.schema);
  const full = fit || !state.flight || schemaText !== state.schemaText;
  const { changed, gone } = compare(full ? null : state.flight, flight);
  state.schemaText = schemaText;
  const previous = state.flight;
  state.flight = flight;
  if (!full && !changed.length && !gone.length) {
    await showPrediction(flight);
    // Nothing to draw but the time it was last heard (or a new prediction).
    if (previous.last_heard !== flight.last_heard) drawNow(document.getElementById("now"), flight, state.points, state.derived, state.listed);
    showHeard();
    return;
  }
  if (full) {
    state.reports = new Map();
    document.body.style.setProperty("--flight", flight.flight.colour);
    document.getElementById("swatch").style.background = flight.flight.colour;
  } else {
    for (const record of changed) state.reports.delete(record.key);
  }
  note(flight.records.length ? "" : "no records in this span");
  const form = document.getElementById("choice");
  if (!form.elements.since.value && flight.since) {
    form.elements.since.placeholder = isoTime(flight.since).slice(0, 16).replace("T", " ");
  }
  state.points = positions(flight);
  state.derived = derive(flight, state.points);
  // The table last: laying out thousands of rows is slow, and every plot
  // made after them would ask for the page's layout again.
  drawNow(document.getElementById("now"), flight, state.points, state.derived, state.listed);
  const markers = state.map.draw(flight, state.points, { full, changed, gone, fit });
  await showPrediction(flight);
  state.plots.draw(flight, state.derived, { full, colour: flight.flight.colour });
  const rows = state.table.draw(flight, { full, changed, gone });
  if (state.selected !== undefined) {
    if (recordOf(state.selected)) select(state.selected, "live");
    else document.getElementById("record").hidden = true;
  }
  if (full && state.span) setSpan(state.span);
  showHeard();
  setExports(query);
  history.replaceState(null, "", `${location.pathname}${query.toString() ? `?${query}` : ""}`);
  state.draws += 1;
  const body = document.body.dataset;
  body.draws = String(state.draws);
  body.records = String(flight.records.length);
  // What this drawing made again: the benchmark and the tests read it.
  body.redrawnMarkers = String(markers);
  body.redrawnRows = String(rows);
  body.drawMs = String(Math.round(performance.now() - fetched));
  body.fetchMs = String(Math.round(fetched - started));
  body.state = "ready";
  if (state.draws === 1) body.drawnMs = String(Math.round(performance.now()));
}

// The flight's prediction, fetched again only when another was stored.
async function showPrediction(flight) {
  const made = flight.prediction_made;
  if (made === state.predictionMade) return;
  let answer = { prediction: null };
  try {
    if (made !== null) answer = await json(`/api/prediction?${new URLSearchParams({ flight: state.name })}`);
  } catch (error) {
    // The records are shown all the same; the next change asks again.
    note(`the prediction: ${error.message || error}`);
    return;
  }
  state.predictionMade = made;
  if (answer.note) note(answer.note);
  state.map.showPrediction(answer.prediction);
  document.body.dataset.prediction = made === null ? "" : String(made);
}

const load = oneAtATime(draw, note);

async function start() {
  state.name = flightName();
  document.getElementById("name").textContent = state.name;
  document.title = `${state.name}: tolvek`;
  const query = new URLSearchParams(location.search);
  setChoice(query);
  const config = await json("/api/config");
  state.map = new FlightMap(document.getElementById("map"), config, select);
  state.plots = new Plots(document.getElementById("plots"), setSpan);
  state.table = new RecordTable(document.getElementById("records"), select);
  document.getElementById("choice").addEventListener("submit", (event) => {
    event.preventDefault();
    state.selected = undefined;
    document.getElementById("record").hidden = true;
    load({ fit: true });
  });
  document.getElementById("flight").addEventListener("change", (event) => {
    const params = choiceQuery();
    location.assign(`/flight/${encodeURIComponent(event.target.value)}${params.toString() ? `?${params}` : ""}`);
  });
  document.getElementById("span-all").addEventListener("click", () => setSpan(null));
  const more = document.getElementById("more");
  more.addEventListener("click", () => {
    const open = document.body.classList.toggle("controls-open");
    more.setAttribute("aria-expanded", String(open));
  });
  await load({ fit: true });
  const live = document.getElementById("live");
  if (config.health) showHealth(live.parentElement);
  follow(() => load({ fit: false }), (on) => {
    live.textContent = on ? "live" : "reconnecting";
    live.classList.toggle("off", !on);
  });
  setInterval(showHeard, 1000);
}

start().catch((error) => {
  note(String(error.message || error));
  document.body.dataset.state = "failed";
});
