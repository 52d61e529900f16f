// Checks Kubernetes manifests offline against the schemas of a Kubernetes release
// (kubernetes-models) and of the Prometheus operator's and KEDA's resources: every object of
// every file, each by its API version and kind. Usage: node check-manifests.mjs FILE.yaml...
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

// Where each API group's models are.
const groups = {
  "v1": "kubernetes-models/v1",
  "apps/v1": "kubernetes-models/apps/v1",
  "autoscaling/v2": "kubernetes-models/autoscaling/v2",
  "policy/v1": "kubernetes-models/policy/v1",
  "networking.k8s.io/v1": "kubernetes-models/networking.k8s.io/v1",
  "monitoring.coreos.com/v1": "@kubernetes-models/prometheus-operator/monitoring.coreos.com/v1",
  "keda.sh/v1alpha1": "@kubernetes-models/keda/keda.sh/v1alpha1",
};

const problems = [];
let checked = 0;
for (const file of process.argv.slice(2)) {
  for (const document of parseAllDocuments(readFileSync(file, "utf8"))) {
    if (document.errors.length) {
      problems.push(`${file}: ${document.errors[0].message}`);
      continue;
    }
    // As Kubernetes reads YAML: 0440 is an octal number.
    const object = document.toJS({ version: "1.1" });
    if (!object) continue;
    const where = `${file}: ${object.kind} ${object.metadata?.name}`;
    const group = groups[object.apiVersion];
    let model;
    try {
      model = group && (await import(`${group}/${object.kind}`))[object.kind];
    } catch {
      model = undefined;
    }
    if (!model) {
      problems.push(`${where}: no schema for ${object.apiVersion} ${object.kind}`);
      continue;
    }
    try {
      new model(object).validate();
      checked += 1;
    } catch (error) {
      problems.push(`${where}: ${error.message}`);
    }
  }
}
console.log(`${checked} objects valid against their schemas`);
for (const problem of problems) console.log(problem);
process.exit(problems.length === 0 && checked > 0 ? 0 : 1);
