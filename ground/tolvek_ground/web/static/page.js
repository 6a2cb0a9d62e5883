// SPDX-License-Identifier: MIT
// The page: the choice of flight and span, and the map, plots and table of
// the chosen flight, drawn again whenever the database changes.

import { agoText, follow } from "./live.js";
import { FlightMap } from "./map.js";
import { Plots } from "./plots.js";
import { RecordTable } from "./table.js";

const state = { flight: null, selected: undefined, fetching: false, again: false, draws: 0 };

// Objects without a prototype: a field or receiver named "constructor" or
// "toString" is one of the data's keys, never one an object already has.
function withoutPrototypes(key, value) {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? Object.assign(Object.create(null), value) : value;
}

async function json(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${(await response.text()).trim()}`);
  return JSON.parse(await response.text(), withoutPrototypes);
}

function choiceQuery() {
  const form = document.getElementById("choice");
  const query = new URLSearchParams();
  const schema = form.elements.schema.value;
  if (schema) query.set("schema", schema);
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
    params.set("format", link.dataset.format);
    link.href = `/export?${params}`;
  }
}

function note(text) {
  const node = document.getElementById("note");
  node.textContent = text || "";
  node.hidden = !text;
}

function select(index, from) {
  state.selected = index;
  state.map.select(index, from);
  state.table.select(index, from);
  state.plots.select(index);
}

function showHeard() {
  const node = document.getElementById("heard");
  const heard = state.flight && state.flight.last_heard;
  node.textContent = heard ? `last heard ${agoText(Date.now() / 1000 - heard)}` : "not heard yet";
  if (heard) node.title = new Date(heard * 1000).toISOString();
}

async function load({ fit }) {
  if (state.fetching) {
    state.again = true;
    return;
  }
  state.fetching = true;
  try {
    const query = choiceQuery();
    const flight = await json(`/api/flight?${query}`);
    for (const record of flight.records) record.receivers.sort();
    state.flight = flight;
    if (!flight.schema) {
      note(flight.note || "no records");
      flight.records = [];
    } else {
      note(flight.records.length ? "" : "no records in this span");
      const form = document.getElementById("choice");
      if (!form.elements.since.value && flight.since) form.elements.since.placeholder =
        new Date(flight.since * 1000).toISOString().slice(0, 16).replace("T", " ");
    }
    if (flight.schema) {
      state.map.draw(flight, { fit });
      state.plots.draw(flight);
    }
    state.table.draw(flight);
    if (state.selected !== undefined && state.selected < flight.records.length) select(state.selected, "live");
    showHeard();
    setExports(query);
    history.replaceState(null, "", `?${query}`);
    state.draws += 1;
    document.body.dataset.draws = String(state.draws);
    document.body.dataset.records = String(flight.records.length);
    document.body.dataset.state = "ready";
    if (state.draws === 1) document.body.dataset.drawnMs = String(Math.round(performance.now()));
  } catch (error) {
    note(String(error.message || error));
    document.body.dataset.state = "failed";
  } finally {
    state.fetching = false;
    if (state.again) {
      state.again = false;
      load({ fit: false });
    }
  }
}

async function start() {
  const query = new URLSearchParams(location.search);
  setChoice(query);
  const config = await json("/api/config");
  const flights = await json("/api/flights");
  const select_ = document.getElementById("schema");
  const wanted = query.get("schema") || config.schema || flights.latest;
  for (const flight of flights.flights) {
    const option = document.createElement("option");
    option.value = flight.schema;
    option.textContent = `${flight.schema} (${flight.records} records, last ${flight.last.slice(0, 16).replace("T", " ")})`;
    select_.append(option);
  }
  if (wanted && ![...select_.options].some((option) => option.value === wanted)) {
    const option = document.createElement("option");
    option.value = wanted;
    option.textContent = wanted;
    select_.append(option);
  }
  if (wanted) select_.value = wanted;

  state.map = new FlightMap(document.getElementById("map"), config, select);
  state.plots = new Plots(document.getElementById("plots"));
  state.table = new RecordTable(document.getElementById("records"), select);
  document.getElementById("choice").addEventListener("submit", (event) => {
    event.preventDefault();
    state.selected = undefined;
    load({ fit: true });
  });
  await Promise.all([state.map.loadOutline(), load({ fit: true })]);
  const live = document.getElementById("live");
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
