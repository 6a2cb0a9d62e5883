// SPDX-License-Identifier: MIT
// A plot of every field over time, with its unit: numbers as lines, enums
// and bools as steps. Hovering names the record; a selected record's point
// is marked on every plot.
/* global Chart */

import { element, heading, plotValue, timeText, withUnit } from "./values.js";

const COLOURS = ["#1864ab", "#c2255c", "#2b8a3e", "#e67700", "#5f3dc4", "#0b7285", "#862e9c", "#5c940d"];

function timeTick(seconds) {
  const iso = new Date(seconds * 1000).toISOString();
  return `${iso.slice(5, 10)} ${iso.slice(11, 16)}`;
}

export class Plots {
  constructor(node) {
    this.node = node;
    this.charts = [];
  }

  draw(flight) {
    for (const { chart } of this.charts) chart.destroy();
    this.charts = [];
    this.node.replaceChildren();
    const records = flight.records;
    const many = records.length > 400;
    flight.schema.fields.forEach((field, number) => {
      const points = [];
      const indexes = [];
      records.forEach((record, index) => {
        const y = plotValue(field, record.fields[field.name]);
        if (y === null || y === undefined || y < 0 && field.kind === "enum") return;
        points.push({ x: record.start, y });
        indexes.push(index);
      });
      const box = element("div", "plot");
      box.dataset.field = field.name;
      box.append(element("h2", null, heading(field)));
      const canvasBox = element("div", "canvas-box");
      const canvas = element("canvas");
      canvas.setAttribute("aria-label", `${field.name} over time`);
      canvasBox.append(canvas);
      box.append(canvasBox);
      this.node.append(box);
      const steps = field.kind === "enum" || field.kind === "bool";
      const labels = field.kind === "enum" ? field.values : field.kind === "bool" ? ["no", "yes"] : null;
      const colour = COLOURS[number % COLOURS.length];
      const chart = new Chart(canvas, {
        type: "line",
        data: { datasets: [{ label: field.name, data: points, borderColor: colour, backgroundColor: colour,
                             borderWidth: 1.5, pointRadius: many ? 0 : 2, pointHoverRadius: 5,
                             stepped: steps ? "before" : false, tension: 0 }] },
        options: {
          animation: false, parsing: false, normalized: true, responsive: true, maintainAspectRatio: false,
          interaction: { mode: "nearest", axis: "x", intersect: false },
          scales: {
            x: { type: "linear", ticks: { maxTicksLimit: 4, callback: timeTick, font: { size: 10 } } },
            y: labels
              ? { min: -0.2, max: labels.length - 0.8,
                  ticks: { stepSize: 1, font: { size: 10 }, callback: (v) => labels[v] ?? "" } }
              : { ticks: { maxTicksLimit: 5, font: { size: 10 } } },
          },
          plugins: {
            legend: { display: false },
            tooltip: {
              callbacks: {
                title: (items) => items.length ? `${timeText(records[indexes[items[0].dataIndex]])} `
                  + `(${records[indexes[items[0].dataIndex]].status})` : "",
                label: (item) => `${field.name}: ${withUnit(field, records[indexes[item.dataIndex]].fields[field.name])}`,
              },
            },
          },
        },
      });
      this.charts.push({ chart, indexes });
    });
  }

  select(index) {
    for (const { chart, indexes } of this.charts) {
      const at = indexes.indexOf(index);
      const active = at < 0 ? [] : [{ datasetIndex: 0, index: at }];
      chart.setActiveElements(active);
      chart.update("none");
    }
  }
}
