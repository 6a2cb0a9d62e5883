// SPDX-License-Identifier: MIT
// The flights' overview (/): each flight the station follows, in its
// colour, with when it was last heard, where it last was and how high, on
// one map and in a list; each leads to its own page. Kept live as a
// flight's page is.
/* global L */

import { baseMap } from "./basemap.js";
import { showHealth } from "./health.js";
import { json } from "./data.js";
import { agoText, follow, oneAtATime } from "./live.js";
import { locator } from "./geo.js";
import { element, isoTime } from "./values.js";

const state = { draws: 0, fitted: false };

function pageOf(name) {
  return `/flight/${encodeURIComponent(name)}`;
}

function note(text) {
  const node = document.getElementById("note");
  node.textContent = text || "";
  node.hidden = !text;
}

function positionText(position) {
  const lat = `${Math.abs(position.latitude).toFixed(4)}° ${position.latitude < 0 ? "S" : "N"}`;
  const lon = `${Math.abs(position.longitude).toFixed(4)}° ${position.longitude < 0 ? "W" : "E"}`;
  return `${lat}, ${lon} ${locator(position.latitude, position.longitude)}`;
}

function heardText(seconds) {
  if (seconds === null) return "not heard yet";
  const span = element("span");
  span.append(`${isoTime(seconds).replace("T", " ")}, `);
  const ago = element("span", "ago", agoText(Date.now() / 1000 - seconds));
  ago.dataset.ago = String(seconds);
  span.append(ago);
  return span;
}

// When follow last had the archive's answer for the flight, and what it gave.
function archiveText(archive) {
  const span = heardText(archive.answered);
  span.append(`: ${archive.spots} spot${archive.spots === 1 ? "" : "s"} of its frames`);
  return span;
}

function drawList(flights) {
  const list = document.getElementById("flights");
  const items = flights.map((flight) => {
    const item = element("li", "flight");
    item.dataset.flight = flight.name;
    item.style.setProperty("--flight", flight.colour);
    const link = element("a", "name", flight.name);
    link.href = pageOf(flight.name);
    item.append(element("span", "swatch"), link);
    const facts = element("dl");
    const add = (item_, term, value) => {
      const dd = element("dd", null, typeof value === "string" ? value : undefined);
      if (typeof value !== "string") dd.append(value);
      dd.dataset.item = item_;
      facts.append(element("dt", null, term), dd);
    };
    add("heard", "last heard", heardText(flight.last_heard));
    if (flight.archive) add("archive", "archive asked", archiveText(flight.archive));
    if (flight.position) {
      add("position", "last position", positionText(flight.position));
      if (flight.position.altitude !== null) {
        add("altitude", "altitude", `${Math.round(flight.position.altitude).toLocaleString("en-GB")} m`);
      }
    } else {
      add("position", "last position", flight.records ? "no record gives a position" : "no records yet");
    }
    add("records", "records", `${flight.records} (${flight.format.toUpperCase()})`);
    item.append(facts);
    return item;
  });
  list.replaceChildren(...items);
}

function drawMap(flights) {
  // A permanent tooltip would outlive its marker.
  state.layer.eachLayer((layer) => layer.unbindTooltip());
  state.layer.clearLayers();
  const places = [];
  for (const flight of flights) {
    if (!flight.position) continue;
    const place = [flight.position.latitude, flight.position.longitude];
    const marker = L.circleMarker(place, { pane: "records", radius: 9, weight: 2, fillOpacity: 1, color: "#fff",
                                           fillColor: flight.colour, className: "flight-marker" });
    const label = element("span", null, flight.name);
    marker.bindTooltip(label, { permanent: true, direction: "right", offset: [8, 0], className: "flight-name" });
    marker.on("click", () => location.assign(pageOf(flight.name)));
    marker.addTo(state.layer);
    const path = marker.getElement();
    if (path) path.dataset.flight = flight.name;
    places.push(place);
  }
  if (places.length && !state.fitted) {
    state.map.fitBounds(L.latLngBounds(places).pad(0.3), { maxZoom: 6, animate: false });
    state.fitted = true;
  }
}

async function draw() {
  const listed = await json("/api/flights");
  document.body.dataset.state = "ready";
  // Drawn again only when something changed: a marker's label fades as it goes.
  const text = JSON.stringify(listed);
  if (text === state.drawn) return;
  state.drawn = text;
  note(listed.flights.length ? "" : "no flights yet: records appear here once the station stores them");
  drawList(listed.flights);
  drawMap(listed.flights);
  state.draws += 1;
  document.body.dataset.draws = String(state.draws);
  document.body.dataset.flights = String(listed.flights.length);
}

const load = oneAtATime(draw, note);

async function start() {
  const config = await json("/api/config");
  state.map = baseMap(document.getElementById("map"), config);
  state.layer = L.layerGroup().addTo(state.map);
  await load();
  const live = document.getElementById("live");
  if (config.health) showHealth(live.parentElement);
  follow(() => load(), (on) => {
    live.textContent = on ? "live" : "reconnecting";
    live.classList.toggle("off", !on);
  });
  setInterval(() => {
    for (const span of document.querySelectorAll("[data-ago]")) {
      span.textContent = agoText(Date.now() / 1000 - Number(span.dataset.ago));
    }
  }, 1000);
}

start().catch((error) => {
  note(String(error.message || error));
  document.body.dataset.state = "failed";
});
