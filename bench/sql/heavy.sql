-- Rows for the heavy reads (equipment page, work order by key token, work-order page), run with psql as the
-- service's role:
--
--     psql -v records=60 -v add=2 -f bench/sql/heavy.sql
--
-- `records` top-level rows of "equipment" and of "workOrder" are made on the first run, every link of theirs
-- set; then each of them gets `add` more rows in every relation that the service loads with it: object
-- properties, templates and attachments of each piece of equipment; attachments, signatures, notes and
-- segments of each work order, and `add` inspections on each segment. Running the file again with a larger
-- `add` grows every relation by that many rows without touching the top-level rows, so the same requests can
-- be asked again over ten times the rows. Tables that the service does not have yet are left out.
--
-- Columns are filled from the catalogue rather than named here: every column gets a value of its type (text
-- that tells table, column and row apart, true, 1, now()...), a foreign key the id of an existing row of the
-- table it names (a lookup row is made when there is none), and the links that shape the fixture are given
-- explicitly. Rows with a value in every column are readable whatever the service requires of them.

\set ON_ERROR_STOP 1
SELECT set_config('bench.records', :'records', false), set_config('bench.add', :'add', false) \g /dev/null

-- Tables whose rows the fixture places itself: a foreign key to one of them stays NULL unless given.
CREATE FUNCTION pg_temp.placed(tbl text) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
    SELECT tbl = ANY (ARRAY['equipment', 'workOrder', 'workOrderAttachment', 'objProperty', 'template',
                            'signature', 'note', 'workOrderSegment', 'inspection'])
$$;

-- Inserts n rows into tbl and gives their ids. `fixed` names columns with the value they get (as text).
CREATE FUNCTION pg_temp.fill(tbl text, n integer, fixed jsonb DEFAULT '{}', depth integer DEFAULT 0)
RETURNS SETOF bigint LANGUAGE plpgsql AS $$
DECLARE
    rel regclass := format('%I', tbl)::regclass;
    col record;
    cols text := '';
    exprs text := '';
    expr text;
    target text;
    ref bigint;
BEGIN
    FOR col IN
        SELECT a.attnum, a.attname, format_type(a.atttypid, a.atttypmod) AS typ, t.typname
        FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid
        WHERE a.attrelid = rel AND a.attnum > 0 AND NOT a.attisdropped
          AND a.attidentity = '' AND a.attgenerated = '' AND a.attname <> 'id'
        ORDER BY a.attnum
    LOOP
        target := NULL;
        SELECT c.confrelid::regclass::text INTO target FROM pg_constraint c
        WHERE c.conrelid = rel AND c.contype = 'f' AND c.conkey = ARRAY[col.attnum];
        target := trim(both '"' from target);
        IF fixed ? col.attname THEN
            expr := format('%L::%s', fixed ->> col.attname, col.typ);
        ELSIF target IS NOT NULL THEN
            ref := NULL;
            IF target <> tbl AND NOT pg_temp.placed(target) THEN
                EXECUTE format('SELECT min("id") FROM %I', target) INTO ref;
                IF ref IS NULL AND depth < 4 THEN
                    SELECT f INTO ref FROM pg_temp.fill(target, 1, '{}', depth + 1) AS f;
                END IF;
            END IF;
            expr := format('%L::%s', ref, col.typ);
        ELSE
            expr := CASE
                WHEN col.typname IN ('text', 'varchar', 'bpchar') THEN
                    format('%L || g || %L || left(md5(random()::text), 8)', tbl || ' ' || col.attname || ' ', ' ')
                WHEN col.typname = 'bool' THEN 'true'
                WHEN col.typname IN ('int2', 'int4', 'int8') THEN '1'
                WHEN col.typname IN ('float4', 'float8', 'numeric') THEN '1.5'
                WHEN col.typname IN ('timestamptz', 'timestamp') THEN 'now()'
                WHEN col.typname = 'date' THEN 'current_date'
                WHEN col.typname = 'bytea' THEN '''\x0102030405''::bytea'
                WHEN col.typname IN ('json', 'jsonb') THEN format('''{}''::%s', col.typname)
                WHEN col.typname = 'uuid' THEN 'gen_random_uuid()'
                ELSE 'NULL'
            END;
        END IF;
        cols := cols || CASE WHEN cols = '' THEN '' ELSE ', ' END || quote_ident(col.attname);
        exprs := exprs || CASE WHEN exprs = '' THEN '' ELSE ', ' END || expr;
    END LOOP;
    RETURN QUERY EXECUTE format('INSERT INTO %I (%s) SELECT %s FROM generate_series(1, %s) AS g RETURNING "id"',
                                tbl, cols, exprs, n);
END
$$;

-- The id of a row of a lookup table, made when the table is empty.
CREATE FUNCTION pg_temp.one(tbl text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
    ref bigint;
BEGIN
    EXECUTE format('SELECT min("id") FROM %I', tbl) INTO ref;
    IF ref IS NULL THEN
        SELECT f INTO ref FROM pg_temp.fill(tbl, 1) AS f;
    END IF;
    RETURN ref;
END
$$;

CREATE FUNCTION pg_temp.present(tbl text) RETURNS boolean LANGUAGE sql STABLE AS $$
    SELECT to_regclass(format('%I', tbl)) IS NOT NULL
$$;

DO $$
DECLARE
    records integer := current_setting('bench.records')::integer;
    add integer := current_setting('bench.add')::integer;
    pieces bigint[];
    wos bigint[];
    links jsonb;
    eq bigint;
    wo bigint;
    seg bigint;
    i integer;
    k integer;
    have integer;
BEGIN
    IF pg_temp.present('equipment') THEN
        -- The fixture's own rows come first; rows made later for other purposes are not grown.
        SELECT array_agg("id" ORDER BY "id") INTO pieces
        FROM (SELECT "id" FROM "equipment" ORDER BY "id" LIMIT records) AS own;
        IF pieces IS NULL THEN
            links := jsonb_build_object(
                'customerId', pg_temp.one('customer'),
                'modelId', (SELECT f FROM pg_temp.fill('model', 1, jsonb_build_object(
                    'productId', pg_temp.one('product'), 'makeId', pg_temp.one('make'))) AS f),
                'equipmentTypeId', pg_temp.one('equipmentType'));
            SELECT array_agg(f ORDER BY f) INTO pieces FROM pg_temp.fill('equipment', records, links) AS f;
            -- Every piece hangs under the first one, and the first under itself: each parent link is set.
            UPDATE "equipment" SET "parentId" = pieces[1] WHERE "id" = ANY (pieces);
        END IF;
    END IF;

    IF pg_temp.present('workOrder') THEN
        SELECT array_agg("id" ORDER BY "id") INTO wos
        FROM (SELECT "id" FROM "workOrder" ORDER BY "id" LIMIT records) AS own;
        IF wos IS NULL THEN
            links := jsonb_build_object(
                'customerId', pg_temp.one('customer'),
                'equipmentId', CASE WHEN pieces IS NULL THEN NULL ELSE pieces[1] END,
                'statusId', pg_temp.one('status'),
                'priorityId', pg_temp.one('priority'),
                'technicianUserId', pg_temp.one('user'),
                'reasonId', pg_temp.one('reason'),
                'incompleteReasonId', pg_temp.one('incompleteReason'),
                'fuelId', pg_temp.one('fuel'));
            IF pg_temp.present('workOrderFlow') THEN
                links := links || jsonb_build_object('workOrderFlowId', pg_temp.one('workOrderFlow'));
            END IF;
            SELECT array_agg(f ORDER BY f) INTO wos FROM pg_temp.fill('workOrder', records, links) AS f;
        END IF;
    END IF;

    -- Each piece of equipment i is attached to the work orders i+1, i+2, ... (wrapping), so that every piece
    -- and every work order has as many attachments as the other relations have rows.
    IF pieces IS NOT NULL AND wos IS NOT NULL AND pg_temp.present('workOrderAttachment') THEN
        FOR i IN 1 .. array_length(pieces, 1) LOOP
            SELECT count(*) INTO have FROM "workOrderAttachment" WHERE "equipmentId" = pieces[i];
            FOR k IN have + 1 .. have + add LOOP
                PERFORM pg_temp.fill('workOrderAttachment', 1, jsonb_build_object(
                    'equipmentId', pieces[i],
                    'workOrderId', wos[1 + (i - 1 + k) % array_length(wos, 1)]));
            END LOOP;
        END LOOP;
    END IF;

    IF pieces IS NOT NULL THEN
        FOREACH eq IN ARRAY pieces LOOP
            IF pg_temp.present('objProperty') THEN
                PERFORM pg_temp.fill('objProperty', add, jsonb_build_object('equipmentId', eq));
            END IF;
            IF pg_temp.present('template') THEN
                PERFORM pg_temp.fill('template', add, jsonb_build_object('equipmentId', eq));
            END IF;
        END LOOP;
    END IF;

    IF wos IS NOT NULL THEN
        FOREACH wo IN ARRAY wos LOOP
            IF pg_temp.present('signature') THEN
                PERFORM pg_temp.fill('signature', add, jsonb_build_object('workOrderId', wo));
            END IF;
            IF pg_temp.present('note') THEN
                PERFORM pg_temp.fill('note', add, jsonb_build_object('workOrderId', wo));
            END IF;
            IF pg_temp.present('workOrderSegment') THEN
                -- Existing segments get `add` more inspections, and `add` new segments as many as they hold.
                IF pg_temp.present('inspection') THEN
                    FOR seg IN SELECT "id" FROM "workOrderSegment" WHERE "workOrderId" = wo LOOP
                        PERFORM pg_temp.fill('inspection', add, jsonb_build_object('workOrderSegmentId', seg));
                    END LOOP;
                END IF;
                SELECT count(*) INTO have FROM "workOrderSegment" WHERE "workOrderId" = wo;
                FOR seg IN SELECT f FROM pg_temp.fill('workOrderSegment', add, jsonb_build_object(
                        'workOrderId', wo, 'segmentId', pg_temp.one('segment'))) AS f LOOP
                    IF pg_temp.present('inspection') THEN
                        PERFORM pg_temp.fill('inspection', have + add, jsonb_build_object('workOrderSegmentId', seg));
                    END IF;
                END LOOP;
            END IF;
        END LOOP;
    END IF;
END
$$;

DO $$
DECLARE
    tbl text;
BEGIN
    FOREACH tbl IN ARRAY ARRAY['customer', 'product', 'make', 'model', 'equipmentType', 'equipment', 'objProperty',
                               'template', 'workOrder', 'workOrderAttachment', 'signature', 'note',
                               'workOrderSegment', 'inspection'] LOOP
        IF pg_temp.present(tbl) THEN
            EXECUTE format('ANALYZE %I', tbl);
        END IF;
    END LOOP;
END
$$;
