-- Rows that none of the benchmark's reads asks for, in the very tables those reads load from: a read must
-- not slow down as other records' children pile up. Run with psql as the cluster's superuser, after
-- bench/sql/heavy.sql for `part=heavy`:
--
--     psql -v part=heavy -v rows=1000000 -v parents=1000 -f bench/sql/unrelated.sql
--     psql -v part=fuel -v rows=1000000 -v parents=1000 -f bench/sql/unrelated.sql
--
-- part=heavy: `parents` other pieces of equipment (their required links copied from the first piece of the
--   fixture) and as many other work orders (no link set), then `rows` work-order attachments and `rows` notes
--   spread over those: the equipment page filters attachments by piece, the work-order read and page filter
--   attachments and notes by work order, and none of these rows is theirs.
-- part=fuel: `parents` other fuels and `rows` work orders spread over them (the fuel read filters work
--   orders by fuel).
--
-- Each table gets one INSERT ... SELECT over generate_series. Child g belongs to parent g mod `parents`, so
-- the rows of one parent lie all over the table, as rows that arrive over the years do. The rows are
-- consistent by construction, so the foreign-key triggers are skipped for the fill (a superuser's
-- session_replication_role); every index is kept up as usual. VACUUM ANALYZE then leaves autovacuum nothing
-- to do during the runs and gives the planner the new statistics.

\set ON_ERROR_STOP 1
SET session_replication_role = replica;

\if :{?part}
\else
    \echo 'unrelated.sql: set part to heavy or fuel'
    \quit
\endif

SELECT :'part' = 'heavy' AS heavy, :'part' = 'fuel' AS fuel \gset

\if :heavy
CREATE TEMP TABLE other_piece AS
WITH made AS (
    INSERT INTO "equipment" ("number", "isActive", "customerId", "modelId", "equipmentTypeId",
                             "createDate", "createUserId", "updateDate", "updateUserId")
    SELECT 'OTHER ' || g, true, f."customerId", f."modelId", f."equipmentTypeId", now(), -1, now(), -1
    FROM generate_series(1, :parents) AS g,
         (SELECT * FROM "equipment" ORDER BY "id" LIMIT 1) AS f
    RETURNING "id")
SELECT row_number() OVER (ORDER BY "id") - 1 AS k, "id" FROM made;

CREATE TEMP TABLE other_order AS
WITH made AS (
    INSERT INTO "workOrder" ("number", "createDate", "createUserId", "updateDate", "updateUserId")
    SELECT 'OTHER ' || g, now(), -1, now(), -1 FROM generate_series(1, :parents) AS g
    RETURNING "id")
SELECT row_number() OVER (ORDER BY "id") - 1 AS k, "id" FROM made;

INSERT INTO "workOrderAttachment" ("equipmentId", "workOrderId", "createDate", "createUserId", "updateDate",
                                   "updateUserId")
SELECT p."id", o."id", now(), -1, now(), -1
FROM generate_series(0, :rows - 1) AS g
JOIN other_piece p ON p.k = g % :parents
JOIN other_order o ON o.k = (g / :parents) % :parents;

INSERT INTO "note" ("workOrderId", "text", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT o."id", 'note ' || g, now(), -1, now(), -1
FROM generate_series(0, :rows - 1) AS g
JOIN other_order o ON o.k = g % :parents;

VACUUM ANALYZE "equipment";
VACUUM ANALYZE "workOrder";
VACUUM ANALYZE "workOrderAttachment";
VACUUM ANALYZE "note";
\endif

\if :fuel
CREATE TEMP TABLE other_fuel AS
WITH made AS (
    INSERT INTO "fuel" ("name", "description", "sortOrder", "isActive", "createDate", "createUserId",
                        "updateDate", "updateUserId")
    SELECT 'OTHER ' || g, 'a fuel that the benchmark does not read', g, true, now(), -1, now(), -1
    FROM generate_series(1, :parents) AS g
    RETURNING "id")
SELECT row_number() OVER (ORDER BY "id") - 1 AS k, "id" FROM made;

INSERT INTO "workOrder" ("number", "fuelId", "createDate", "createUserId", "updateDate", "updateUserId")
SELECT 'OTHER ' || g, f."id", now(), -1, now(), -1
FROM generate_series(0, :rows - 1) AS g
JOIN other_fuel f ON f.k = g % :parents;

VACUUM ANALYZE "fuel";
VACUUM ANALYZE "workOrder";
\endif
