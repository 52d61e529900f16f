#!/usr/bin/env python3
"""The Kubernetes manifests, checked offline against what the cluster and the server need:
each object's kind and API version, the Deployment's probes, grace, resources and security,
the selectors that tie them, the token from a Secret, the image named in one place, and the
NetworkPolicy that keeps the offices off the network. The fields' schemas are checked by
check-schemas.sh."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import yaml

FOLDER = os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "kubernetes")
KINDS = {"Deployment": "apps/v1", "Service": "v1",
         "HorizontalPodAutoscaler": "autoscaling/v2", "PodDisruptionBudget": "policy/v1",
         "NetworkPolicy": "networking.k8s.io/v1"}
LABELS = {"app.kubernetes.io/name": "vistrello-server"}


def quantity(text):
    """Bytes of a memory quantity ("1Gi", "512Mi")."""
    units = {"Ki": 1 << 10, "Mi": 1 << 20, "Gi": 1 << 30}
    for unit, factor in units.items():
        if text.endswith(unit):
            return int(text[:-2]) * factor
    return int(text)


class Manifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(FOLDER, "kustomization.yaml")) as file:
            cls.kustomization = yaml.safe_load(file)
        cls.objects = {}
        for name in cls.kustomization["resources"]:
            with open(os.path.join(FOLDER, name)) as file:
                for document in yaml.safe_load_all(file):
                    cls.objects[document["kind"]] = document

    def test_the_base_holds_every_manifest_and_names_the_image_once(self):
        self.assertEqual(sorted(self.kustomization["resources"]),
                         sorted(os.path.basename(p) for p in glob.glob(
                             os.path.join(FOLDER, "*.yaml")) if "kustomization" not in p))
        (image,) = self.kustomization["images"]
        (container,) = self.objects["Deployment"]["spec"]["template"]["spec"]["containers"]
        self.assertEqual(container["image"], image["name"])
        self.assertNotIn("imagePullPolicy", container)  # as the tag says: latest is pulled
        self.assertNotIn("localhost", image["newName"])

    def test_clients_give_a_token_of_the_secret(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        arguments = container["args"]
        token = arguments[arguments.index("--token-file") + 1]
        mounts = {m["name"]: m for m in container["volumeMounts"]}
        volumes = {v["name"]: v for v in pod["volumes"]}
        (name,) = [n for n, m in mounts.items() if token.startswith(m["mountPath"] + "/")]
        self.assertTrue(mounts[name]["readOnly"])
        secret = volumes[name]["secret"]
        self.assertEqual(secret["secretName"], "vistrello-server-token")
        # Not for every user: the server refuses a token file others may read.
        self.assertEqual(secret["defaultMode"] & 0o007, 0)

    def test_each_kind_once_with_its_api_version_and_name(self):
        self.assertEqual(sorted(self.objects), sorted(KINDS))
        for kind, document in self.objects.items():
            self.assertEqual(document["apiVersion"], KINDS[kind], kind)
            self.assertEqual(document["metadata"]["name"], "vistrello-server", kind)

    def test_the_selectors_name_the_deployments_pods(self):
        deployment = self.objects["Deployment"]["spec"]
        self.assertEqual(deployment["selector"]["matchLabels"], LABELS)
        self.assertEqual(deployment["template"]["metadata"]["labels"], LABELS)
        self.assertEqual(self.objects["Service"]["spec"]["selector"], LABELS)
        self.assertEqual(self.objects["PodDisruptionBudget"]["spec"]["selector"]["matchLabels"],
                         LABELS)
        self.assertEqual(self.objects["NetworkPolicy"]["spec"]["podSelector"]["matchLabels"],
                         LABELS)
        target = self.objects["HorizontalPodAutoscaler"]["spec"]["scaleTargetRef"]
        self.assertEqual((target["kind"], target["name"]), ("Deployment", "vistrello-server"))

    def test_the_container_is_the_sandbox_and_locked_down(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        arguments = container["args"]
        self.assertEqual(arguments[arguments.index("--sandbox") + 1], "container")
        self.assertEqual(arguments[arguments.index("--listen") + 1], "0.0.0.0:8080")
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])
        self.assertNotEqual(pod["securityContext"]["runAsUser"], 0)
        self.assertFalse(pod["automountServiceAccountToken"])
        security = container["securityContext"]
        self.assertEqual((security["allowPrivilegeEscalation"], security["readOnlyRootFilesystem"],
                          security["capabilities"]["drop"]), (False, True, ["ALL"]))
        volumes = {volume["name"]: volume for volume in pod["volumes"]}
        writable = [m for m in container["volumeMounts"] if not m.get("readOnly")]
        for mount in writable:
            self.assertIn("sizeLimit", volumes[mount["name"]]["emptyDir"], mount)
        self.assertEqual(sorted(mount["mountPath"] for mount in writable), ["/scratch", "/tmp"])

    def test_probes_grace_and_resources_fit_the_server(self):
        pod = self.objects["Deployment"]["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        self.assertEqual(container["livenessProbe"]["httpGet"]["path"], "/health")
        self.assertEqual(container["readinessProbe"]["httpGet"]["path"], "/ready")
        ports = {port["name"]: port["containerPort"] for port in container["ports"]}
        self.assertEqual(ports, {"http": 8080})
        pause = int(container["lifecycle"]["preStop"]["exec"]["command"][-1])
        arguments = container["args"]
        grace = int(arguments[arguments.index("--grace") + 1])
        self.assertGreater(pod["terminationGracePeriodSeconds"], pause + grace)
        resources = container["resources"]
        # Two converters for two processors, each office bounded to 1 GiB of data.
        self.assertEqual(resources["limits"]["cpu"], "2")
        self.assertEqual(arguments[arguments.index("--max-memory") + 1], "1G")
        self.assertGreaterEqual(quantity(resources["limits"]["memory"]), 2 * (1 << 30))
        self.assertLessEqual(quantity(resources["requests"]["memory"]),
                             quantity(resources["limits"]["memory"]))
        self.assertEqual(self.objects["Service"]["spec"]["ports"][0]["targetPort"], "http")

    def test_nothing_leaves_a_replica_and_only_its_clients_reach_its_port(self):
        policy = self.objects["NetworkPolicy"]["spec"]
        self.assertEqual(sorted(policy["policyTypes"]), ["Egress", "Ingress"])
        self.assertEqual(policy["egress"], [])
        (ingress,) = policy["ingress"]
        self.assertEqual(ingress["ports"], [{"protocol": "TCP", "port": 8080}])
        self.assertEqual(ingress["from"],
                         [{"podSelector": {"matchLabels": {"vistrello-server-client": "true"}}}])


class JobStoreComponent(unittest.TestCase):
    """The base with the job store's component, as kubectl renders it for an overlay."""

    @classmethod
    def setUpClass(cls):
        overlay = tempfile.mkdtemp(prefix="vistrello-overlay-")
        base = os.path.relpath(FOLDER, overlay)
        with open(os.path.join(overlay, "kustomization.yaml"), "w") as file:
            yaml.safe_dump({"resources": [base],
                            "components": [os.path.join(base, "components", "job-store")]}, file)
        try:
            done = subprocess.run(["kubectl", "kustomize", overlay], capture_output=True,
                                  text=True, timeout=120)
        finally:
            shutil.rmtree(overlay)
        if 'unknown field "components"' in done.stderr:
            raise unittest.SkipTest("this kubectl's Kustomize has no components (kubectl 1.21 "
                                    "and later have): " + done.stderr.strip())
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        rendered = done.stdout
        cls.objects = {(d["kind"], d["metadata"]["name"]): d for d in yaml.safe_load_all(rendered)}
        with open(os.path.join(FOLDER, "deployment.yaml")) as file:
            cls.base = yaml.safe_load(file)

    def container(self, kind, name):
        (container,) = self.objects[(kind, name)]["spec"]["template"]["spec"]["containers"]
        return container

    def test_it_is_off_by_default(self):
        with open(os.path.join(FOLDER, "kustomization.yaml")) as file:
            self.assertNotIn("components", yaml.safe_load(file))

    def test_the_replicas_keep_their_arguments_and_reach_the_store_with_its_password(self):
        server = self.container("Deployment", "vistrello-server")
        (base,) = self.base["spec"]["template"]["spec"]["containers"]
        arguments = server["args"]
        self.assertEqual(arguments[:len(base["args"])], base["args"])
        store = arguments[arguments.index("--job-store") + 1]
        service = self.objects[("Service", "vistrello-job-store")]["spec"]
        self.assertEqual(store, f"redis://vistrello-job-store:{service['ports'][0]['port']}")
        (variable,) = [e for e in server["env"] if e["name"] == "VISTRELLO_JOB_STORE_PASSWORD"]
        redis = self.container("StatefulSet", "vistrello-job-store")
        (password,) = redis["env"]
        self.assertEqual(variable["valueFrom"], password["valueFrom"])
        self.assertNotIn(password["name"], " ".join(redis["command"]))
        self.assertIn(f'"${password["name"]}"', redis["args"][0])
        self.assertIn("--appendonly yes", redis["args"][0])
        self.assertEqual(redis["image"], server["image"])
        self.assertTrue(redis["securityContext"]["readOnlyRootFilesystem"])

    def test_only_the_replicas_reach_the_store_and_they_reach_nothing_else(self):
        store = self.objects[("NetworkPolicy", "vistrello-job-store")]["spec"]
        self.assertEqual(store["egress"], [])
        (ingress,) = store["ingress"]
        self.assertEqual(ingress["from"], [{"podSelector": {"matchLabels": LABELS}}])
        self.assertEqual(ingress["ports"], [{"protocol": "TCP", "port": 6379}])
        server = self.objects[("NetworkPolicy", "vistrello-server")]["spec"]
        to_store, to_dns = server["egress"]
        self.assertEqual(to_store["to"], [{"podSelector": {"matchLabels": {
            "app.kubernetes.io/name": "vistrello-job-store"}}}])
        self.assertEqual(to_store["ports"], [{"protocol": "TCP", "port": 6379}])
        self.assertEqual({p["port"] for p in to_dns["ports"]}, {53})
        # Its clients' ingress stays as the base has it.
        self.assertEqual(server["ingress"][0]["ports"], [{"protocol": "TCP", "port": 8080}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
